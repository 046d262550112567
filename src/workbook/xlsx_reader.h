// XlsxReader: reads the rows of one sheet of an XLSX workbook as the texts a spreadsheet shows.
//
// Open() reads the package's small parts (relationships, workbook, styles) and nothing else; the sheet
// and the shared strings are read only when rows are asked for, the sheet streamed, so memory grows with
// the rows produced and the shared strings, not with the sheet's XML. Only parts reached through the
// relationships are read.
//
// Displayed texts: shared and inline strings (rich-text runs joined, phonetic runs left out), formula
// cells by their cached value, booleans as TRUE/FALSE, error values as their text (#N/A), numbers through
// the cell's number format in the workbook's date system; SheetScanner (sheet_scanner.h) reads the sheet.
//
// Hostile files fail with an error instead of exhausting memory or crashing: archive limits (see
// ZipArchive), no DOCTYPE or entity declarations and at most 256 levels of elements in any part, caps on
// the memory that parsing the small parts and what they leave behind may take (small_xml.h), on the
// shared strings' memory against their XML, cell references past XFD1048576, rows that repeat or go back,
// shared-string indexes out of range, and a cap on the cells a sheet may produce. Every text it returns
// is UTF-8.
//
// One reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_or.h"
#include "workbook/number_format_compiled.h"
#include "workbook/sheet_scanner.h"
#include "workbook/zip_archive.h"

namespace qv::xlsx {

struct SheetInfo {
  std::string name;
  std::string part;  // the sheet's part name inside the package (xl/worksheets/sheet1.xml)
};

class XlsxReader {
 public:
  static ErrorOr<std::unique_ptr<XlsxReader>> Open(const std::string& path);
  // The bytes must outlive the reader (used by the fuzzer).
  static ErrorOr<std::unique_ptr<XlsxReader>> OpenMemory(std::string_view bytes);

  const std::vector<SheetInfo>& Sheets() const { return sheets_; }
  DateSystem date_system() const { return date_system_; }

  // Calls `row` for every row element of the sheet that holds a value, in sheet order, with its number
  // (counting from 1) and its displayed texts from column A to its last non-empty cell.
  // The sheet is named without regard to letter case.
  Status ForEachRow(std::string_view sheet_name,
                    const std::function<Status(int64_t row_number, std::vector<std::string>& cells)>& row);

  // All rows from sheet row 1 to the last row with a value; rows without values in between are empty lists.
  ErrorOr<std::vector<std::vector<std::string>>> ReadRows(std::string_view sheet_name);

  // The rows ReadRows gathers, handed to `row` one at a time as they are read, each with its place in that
  // list (sheet row 1 is 0).
  Status ReadEachRow(std::string_view sheet_name,
                     const std::function<Status(size_t index, std::vector<std::string>& cells)>& row);

  Status Close();

 private:
  explicit XlsxReader(std::unique_ptr<ZipArchive> archive) : archive_(std::move(archive)) {}
  Status LoadPackage();
  Status LoadSharedStrings();

  std::unique_ptr<ZipArchive> archive_;
  std::vector<SheetInfo> sheets_;
  DateSystem date_system_ = DateSystem::k1900;
  std::string shared_strings_part_;
  std::string styles_part_;
  bool shared_strings_loaded_ = false;
  std::vector<std::string> shared_strings_;
  std::vector<const CompiledFormat*> cell_formats_;  // by cell style index (cellXfs)
  std::vector<std::unique_ptr<CompiledFormat>> formats_;
};

}  // namespace qv::xlsx
