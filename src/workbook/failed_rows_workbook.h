// The failed-rows workbook: an upload workbook (sheet "Upload Template", the input names in row 1) holding
// only the rows of a load that failed or whose outcome is unknown, with their values, so the user can mend
// the cells and load it again. The error of each row stands in a column after the inputs, headed
// kFailedRowsErrorHeader, which the upload readers ignore because no input field is named so. A row that
// lacked its last inputs comes back with them empty: the error cell after them makes them blanks between
// filled cells, as the user sees them in the sheet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error_or.h"
#include "platform/shell.h"
#include "records/datasource.h"
#include "workbook/xlsx_writer.h"

namespace qv {

inline constexpr std::string_view kFailedRowsErrorHeader = "Quelvorin Load Error";
// After the error: the row's number in the workbook it was loaded from (as a spreadsheet numbers it), so the
// user can find it there; ignored by the readers like the error column.
inline constexpr std::string_view kFailedRowsWorkbookRowHeader = "Quelvorin Workbook Row";

struct FailedRow {
  DataRow row;
  std::string error;
};

// Writes the sheet: the input names in order of first appearance, then the error column and the workbook
// row column; one row per failed row, each value under its input's column as text, its row a number.
Status FillFailedRowsSheet(xlsx::XlsxWriter& writer, const std::vector<FailedRow>& rows);

// Fills the workbook, asks where to save it ("Quelvorin Save Failed Rows", `default_file_name`) and
// saves it. Cancelling gives "no file selected" and writes nothing. `saved_path`, when given, receives the
// path written.
Status SaveFailedRowsWorkbook(Shell* shell, const std::vector<FailedRow>& rows, const std::string& default_file_name,
                              std::string* saved_path = nullptr);

}  // namespace qv
