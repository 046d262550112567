/*
 * Fills a libxlsxwriter workbook with cells and publishes it through a rename. The setters by
 * reference turn their text into a position and hand it to the setters by position, which check
 * the range and pass the value to the library. Sheet() creates the worksheet on first need, so a
 * name has to be set before the first cell. SaveAs() and Close() both give up the workbook
 * pointer, and a null pointer is how the other methods learn that the writer is finished.
 */
#include "workbook/xlsx_writer.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/ascii.h"
#include "platform/random_token.h"
#include "workbook/column_name.h"

namespace qv::xlsx {
namespace {

constexpr size_t kMaxPathCharacters = 207;
constexpr std::array<std::string_view, 5> kExtensions = {".xlsx", ".xlsm", ".xltx", ".xltm", ".xlam"};

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é.xlsx" is 7 bytes but 6
// characters.
size_t CountCharacters(std::string_view utf8) {
  size_t count = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

Status FromLxw(lxw_error error) {
  if (error == LXW_NO_ERROR) return Ok();
  return Error{lxw_strerror(error)};
}

std::string RandomSuffix() { return RandomHexToken(8); }

}  // namespace

Status CheckWorkbookPath(std::string_view path) {
  if (CountCharacters(path) > kMaxPathCharacters) {
    return Error{"the file path is longer than 207 characters"};
  }
  // A dot counts only after the last slash: "/a.b/book" has no extension and is refused, while
  // "/a.b/book.XLSX" is lowered to ".xlsx" and accepted.
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string extension = AsciiLowered(path.substr(dot));
    for (std::string_view allowed : kExtensions)
      if (extension == allowed) return Ok();
  }
  return Error{"unsupported workbook extension"};
}

ErrorOr<std::unique_ptr<XlsxWriter>> XlsxWriter::Create(Mode mode) {
  std::unique_ptr<XlsxWriter> writer(new XlsxWriter());
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  // The library wants a file name at creation, before the destination is known; SaveAs() replaces
  // this one.
  writer->scratch_path_ = (temp / ("quelvorin-unsaved-" + RandomSuffix() + ".xlsx")).string();
  lxw_workbook_options options{};
  options.constant_memory = mode == Mode::kConstantMemory ? LXW_TRUE : LXW_FALSE;
  writer->workbook_ = workbook_new_opt(writer->scratch_path_.c_str(), &options);
  if (!writer->workbook_) return Error{"creating the workbook failed"};
  return writer;
}

// Close() does nothing once the pointer is null, so destruction after SaveAs() or Close() frees
// nothing twice.
XlsxWriter::~XlsxWriter() { (void)Close(); }

Status XlsxWriter::SetSheetName(std::string_view name) {
  if (!workbook_) return Error{"workbook closed"};
  const std::string wanted(name);
  // libxlsxwriter takes the name when the worksheet is added, so it is fixed once Sheet() has run.
  if (sheet_) return Error{"the sheet already holds cells"};
  QV_TRY(FromLxw(workbook_validate_sheet_name(workbook_, wanted.c_str())));
  name_ = wanted;
  return Ok();
}

lxw_worksheet* XlsxWriter::Sheet() {
  if (!sheet_ && workbook_) sheet_ = workbook_add_worksheet(workbook_, name_.c_str());
  return sheet_;
}

Status XlsxWriter::SetTextAt(int64_t row, int64_t column, std::string_view text) {
  lxw_worksheet* sheet = Sheet();
  if (!sheet) return Error{"workbook closed"};
  // Checked as 64-bit values before the casts: lxw_col_t is 16 bits wide, so column 65536 would
  // otherwise wrap round to 0.
  if (row < 0 || row >= kMaxRows || column < 0 || column >= kMaxColumns) return Error{"cell out of range"};
  // The library needs a terminated string, which a string_view does not promise.
  const std::string value(text);
  return FromLxw(worksheet_write_string(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                                        value.c_str(), nullptr));
}

Status XlsxWriter::SetNumberAt(int64_t row, int64_t column, double value) {
  lxw_worksheet* sheet = Sheet();
  if (!sheet) return Error{"workbook closed"};
  if (row < 0 || row >= kMaxRows || column < 0 || column >= kMaxColumns) return Error{"cell out of range"};
  return FromLxw(worksheet_write_number(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column), value,
                                        nullptr));
}

Status XlsxWriter::SetBoolAt(int64_t row, int64_t column, bool value) {
  lxw_worksheet* sheet = Sheet();
  if (!sheet) return Error{"workbook closed"};
  if (row < 0 || row >= kMaxRows || column < 0 || column >= kMaxColumns) return Error{"cell out of range"};
  return FromLxw(worksheet_write_boolean(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                                         value ? 1 : 0, nullptr));
}

namespace {
ErrorOr<CellPosition> Position(std::string_view reference) {
  auto position = ParseCellReference(reference);
  if (!position) return Error{"invalid cell reference " + std::string(reference)};
  return *position;
}
}  // namespace

Status XlsxWriter::SetText(std::string_view reference, std::string_view text) {
  // "AB4" parses to row 4, column 28, counted from 1; the setters by position count from 0, so the
  // cell is (3, 27).
  auto p = QV_TRY_VALUE(Position(reference));
  return SetTextAt(p.row - 1, p.column - 1, text);
}

Status XlsxWriter::SetNumber(std::string_view reference, double value) {
  auto p = QV_TRY_VALUE(Position(reference));
  return SetNumberAt(p.row - 1, p.column - 1, value);
}

Status XlsxWriter::SetBool(std::string_view reference, bool value) {
  auto p = QV_TRY_VALUE(Position(reference));
  return SetBoolAt(p.row - 1, p.column - 1, value);
}

// A refused path leaves the workbook usable, so the caller may try another one. Once the workbook
// is handed to workbook_close(), the writer is finished whether or not the save succeeds.
Status XlsxWriter::SaveAs(const std::string& path) {
  if (!workbook_ || saved_) return Error{"workbook closed"};
  QV_TRY(CheckWorkbookPath(path));
  // Makes the sheet for a workbook without cells too, so that it bears the name in name_.
  if (!Sheet()) return Error{"creating the sheet failed"};
  // For "/d/a.xlsx" the temporary name is "/d/.a.xlsx." followed by the random suffix and ".tmp";
  // sharing the directory keeps the rename within one file system.
  const std::filesystem::path destination(path);
  // Appended rather than a literal + a string: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
  const std::filesystem::path temporary =
      destination.parent_path() / std::string(".").append(destination.filename().string()).append(".").append(RandomSuffix()).append(".tmp");
  // libxlsxwriter writes to the workbook's file name when closed; point it at the temporary file.
  char* name = strdup(temporary.string().c_str());
  if (!name) return Error{"out of memory"};
  // The workbook owns its file name and releases it with free(), hence the strdup() copy.
  free(workbook_->filename);
  workbook_->filename = name;
  lxw_workbook* workbook = workbook_;
  // workbook_close() frees the workbook even when it fails, so the pointers are dropped first and
  // the destructor cannot free it again.
  workbook_ = nullptr;
  sheet_ = nullptr;
  saved_ = true;
  const lxw_error error = workbook_close(workbook);
  if (error != LXW_NO_ERROR) {
    std::remove(temporary.c_str());
    return Error{lxw_strerror(error)};
  }
  std::error_code ec;
  std::filesystem::rename(temporary, destination, ec);
  if (ec) {
    std::remove(temporary.c_str());
    return Error{ec.message()};
  }
  return Ok();
}

Status XlsxWriter::Close() {
  if (!workbook_) return Ok();
  lxw_workbook* workbook = workbook_;
  workbook_ = nullptr;
  sheet_ = nullptr;
  // Never saved: free it without writing the scratch file.
  lxw_workbook_free(workbook);
  std::remove(scratch_path_.c_str());
  return Ok();
}

}  // namespace qv::xlsx
