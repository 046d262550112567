/*
 * Writes result rows under their headers into a constant-memory workbook and saves it where the
 * user chooses. The rows come either as a vector of JSON objects or from a stream, and each source
 * has its own fill function; one shared routine creates the writer, runs the fill, asks for the
 * path and saves. Texts pass through a single helper that cuts what a cell cannot hold. Rows and
 * columns count from 0 for the writer, with the headers in row 0.
 */
#include "workbook/result_workbook.h"

#include <algorithm>

#include "format/json_text.h"
#include "platform/log.h"
#include "workbook/column_name.h"
#include "workbook/result_row_cells.h"
#include "workbook/workbook_files.h"

namespace qv {
namespace {

constexpr std::string_view kResultSheetName = "Quelvorin Result Download";

// A cell holds at most 32,767 characters (UTF-16 code units), and a longer text would fail the whole
// workbook. Plex's HTML error pages quoted in "msg_error" and long printed lists do exceed it; losing their
// tail is better than losing every row's outcome.
constexpr size_t kMaxCellUnits = 32767;
constexpr std::string_view kCutMark = "\u2026 [cut]";
// One unit each for the ellipsis and the space and five for "[cut]". It is not kCutMark.size(),
// because the ellipsis takes three bytes in UTF-8. Change both together.
constexpr size_t kCutMarkUnits = 7;

// The UTF-16 length of a UTF-8 text: a four-byte sequence is a surrogate pair.
size_t Utf16Units(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) {
    // Continuation bytes are not counted, so a two-byte letter gives 1 and a four-byte character 1
    // + 1 = 2.
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

// The text as a cell can hold it: whole if it fits, else its longest start of whole characters that
// leaves room for the mark, followed by the mark.
std::string_view FitCell(std::string_view text, std::string& cut) {
  // A UTF-8 text never has more UTF-16 units than bytes, so a text short enough in bytes needs no
  // counting. The returned view points into `text` here and into `cut` otherwise, so both must
  // outlive its use.
  if (text.size() <= kMaxCellUnits || Utf16Units(text) <= kMaxCellUnits) return text;
  const size_t room = kMaxCellUnits - kCutMarkUnits;
  size_t units = 0, end = 0;
  while (end < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[end]);
    const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const size_t need = lead >= 0xF0 ? 2 : 1;
    // With room for 32,760 units and 32,759 taken, a four-byte character would need 2, so the text
    // ends before it rather than in the middle of a surrogate pair.
    if (units + need > room) break;
    units += need;
    // Keeps the end inside the text when its last character is missing bytes.
    end = std::min(end + bytes, text.size());
  }
  cut.assign(text.substr(0, end));
  cut.append(kCutMark);
  return cut;
}

Status WriteText(xlsx::XlsxWriter& writer, int64_t row, int64_t column, std::string_view text) {
  std::string cut;
  const std::string_view fitted = FitCell(text, cut);
  // FitCell hands back the very same view when the text fits, so a difference in size or start
  // means it was cut.
  if (fitted.size() != text.size() || fitted.data() != text.data()) {
    // CellReference is given positions counted from 1: row 0, column 0 is named as column 1, row
    // 1.
    Log("GenerateResultExcelFile: the text of cell " + CellReference(column + 1, row + 1) + " has " +
        std::to_string(Utf16Units(text)) + " characters, more than a cell holds; it is cut to " +
        std::to_string(kMaxCellUnits));
  }
  return writer.SetTextAt(row, column, fitted);
}

Status WriteValue(xlsx::XlsxWriter& writer, int64_t row, int64_t column, const Json* value) {
  // A null pointer stands for a key the row does not have.
  if (!value || value->is_null()) return writer.SetTextAt(row, column, "");
  switch (value->type()) {
    case Json::value_t::string: return WriteText(writer, row, column, value->get_ref<const std::string&>());
    case Json::value_t::boolean: return writer.SetBoolAt(row, column, value->get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return writer.SetNumberAt(row, column, value->get<double>());
    // Lists and objects go through WriteText because their printed form can also be too long for a
    // cell.
    default: return WriteText(writer, row, column, ValueText(*value));
  }
}

Status WriteHeaders(xlsx::XlsxWriter& writer, const std::vector<std::string>& headers) {
  QV_TRY(writer.SetSheetName(kResultSheetName), "GenerateResultExcelFile: setting sheet name: ");
  for (size_t c = 0; c < headers.size(); ++c) {
    QV_TRY(WriteText(writer, 0, static_cast<int64_t>(c), headers[c]), "GenerateResultExcelFile: setting header value: ");
  }
  return Ok();
}

// The cells stand in header order, so a cell's index is its column.
Status WriteRowCells(xlsx::XlsxWriter& writer, int64_t row, const ResultRowCells& cells) {
  for (size_t c = 0; c < cells.cells().size(); ++c) {
    const ResultRowCells::Cell& cell = cells.cells()[c];
    const auto column = static_cast<int64_t>(c);
    Status written = Ok();
    switch (cell.kind) {
      case ResultRowCells::Cell::Kind::kEmpty: written = writer.SetTextAt(row, column, ""); break;
      case ResultRowCells::Cell::Kind::kText: written = WriteText(writer, row, column, cell.text); break;
      case ResultRowCells::Cell::Kind::kNumber: written = writer.SetNumberAt(row, column, cell.number); break;
      case ResultRowCells::Cell::Kind::kBoolean: written = writer.SetBoolAt(row, column, cell.boolean); break;
    }
    QV_TRY(written, "GenerateResultExcelFile: setting cell value: ");
  }
  return Ok();
}

template <typename Fill>
Status SaveResultWorkbook(Shell* shell, Fill&& fill, std::string* saved_path) {
  // Cleared before anything can fail, so an early return leaves no path from an earlier call.
  if (saved_path != nullptr) saved_path->clear();
  auto created = QV_TRY_VALUE(xlsx::XlsxWriter::Create(xlsx::XlsxWriter::Mode::kConstantMemory),
                              "GenerateResultExcelFile: setting sheet name: ");
  xlsx::XlsxWriter& writer = *created;
  // Declared after `created`, so it is destroyed first, while the writer still exists, on every
  // return below.
  ScopedWriterClose closer(writer, "Error closing result Excel file: ");

  // The fill runs before the dialog, so a failure in the rows ends the call without asking for a
  // path.
  QV_TRY(fill(writer));
  auto path = QV_TRY_VALUE(AskSavePath(shell, "Quelvorin Save Template", "Quelvorin Result.xlsx"),
                           "GenerateResultExcelFile: saving file dialog: ");
  // An empty path is answered as an error, so Ok means that a file was saved.
  if (path.empty()) return Error{"GenerateResultExcelFile: no file selected"};
  QV_TRY(writer.SaveAs(path), "GenerateResultExcelFile: saving Excel file: ");
  Log("Result file saved to: " + path);
  if (saved_path != nullptr) *saved_path = path;
  return Ok();
}

}  // namespace

Status FillResultSheet(xlsx::XlsxWriter& writer, const std::vector<std::string>& headers,
                       const std::vector<Json>& rows) {
  QV_TRY(WriteHeaders(writer, headers));
  if (headers.empty()) return Ok();
  // Row k of the vector goes to writer row k + 1, below the headers: rows[0] is the sheet's second
  // row.
  for (size_t k = 0; k < rows.size(); ++k) {
    const Json& object = rows[k];
    for (size_t c = 0; c < headers.size(); ++c) {
      const Json* value = nullptr;
      if (object.is_object()) {
        // The lookup takes the header as given, so a header cut in its own cell still finds its
        // values.
        auto found = object.find(headers[c]);
        if (found != object.end()) value = &*found;
      }
      QV_TRY(WriteValue(writer, static_cast<int64_t>(k) + 1, static_cast<int64_t>(c), value),
             "GenerateResultExcelFile: setting cell value: ");
    }
  }
  return Ok();
}

Status FillResultSheet(xlsx::XlsxWriter& writer, const std::vector<std::string>& headers, ListStream& rows) {
  QV_TRY(WriteHeaders(writer, headers));
  ResultRowCells cells(headers);
  Status written = Ok();
  int64_t row = 0;
  const bool read = rows.ForEach([&](JsonReader& in, size_t) {
    JsonDecodeStatus status = cells.Read(in);  // every row is checked, also once nothing more is written
    // A failed write does not stop the reading, since the callback returns only the decoding
    // status. The first write error stays in `written` and keeps later rows from being written.
    // The row number goes up before its use, so the first row lands in row 1.
    if (status.ok() && !headers.empty() && written.ok()) written = WriteRowCells(writer, ++row, cells);
    return status;
  });
  // A reading error takes precedence over a write error kept from an earlier row.
  if (!read) return Error{"GenerateResultExcelFile: reading the rows"};
  return written;
}

Status GenerateResultWorkbook(Shell* shell, const std::vector<std::string>& headers, const std::vector<Json>& rows,
                              std::string* saved_path) {
  return SaveResultWorkbook(
      shell, [&](xlsx::XlsxWriter& writer) { return FillResultSheet(writer, headers, rows); }, saved_path);
}

Status GenerateResultWorkbook(Shell* shell, const std::vector<std::string>& headers, ListStream& rows,
                              std::string* saved_path) {
  return SaveResultWorkbook(
      shell, [&](xlsx::XlsxWriter& writer) { return FillResultSheet(writer, headers, rows); }, saved_path);
}

}  // namespace qv
