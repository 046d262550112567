/*
 * Turns rows that failed to upload into a workbook holding their input values, the error and the
 * original row number. A first pass over the rows fixes the columns, a second writes the cells, so
 * rows with different fields can share one sheet. Saving fills the sheet before asking for a path,
 * so a filling error returns without showing the dialog.
 */
#include "workbook/failed_rows_workbook.h"

#include <map>

#include "platform/log.h"
#include "workbook/workbook_files.h"

namespace qv {

namespace {

// A cell holds at most 32,767 characters; an error quoting a whole HTML page is cut (at a character
// boundary) rather than failing the workbook.
std::string_view CellSized(std::string_view text) {
  // Counts bytes; UTF-8 text never has more characters than bytes, so this stays under the cell
  // limit.
  constexpr size_t kMaxBytes = 32000;
  if (text.size() <= kMaxBytes) return text;
  // Steps back while the first dropped byte continues a character. If a three-byte character
  // starts at 31999, end moves from 32000 to 31999 and the whole character is dropped.
  size_t end = kMaxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

Status FillFailedRowsSheet(xlsx::XlsxWriter& writer, const std::vector<FailedRow>& rows) {
  QV_TRY(writer.SetSheetName(kUploadSheetName), "setting sheet name: ");
  std::vector<std::string> headers;
  std::map<std::string, int64_t> column_of;
  for (const FailedRow& failed : rows) {
    for (const DatasourceField& field : failed.row.Inputs) {
      // The emplace succeeds only for a new name, so columns follow first appearance: rows with A,
      // B and then B, C give A 0, B 1, C 2, with the error in 3 and the row number in 4.
      if (column_of.emplace(field.FieldName, static_cast<int64_t>(headers.size())).second) {
        headers.push_back(field.FieldName);
      }
    }
  }
  const int64_t error_column = static_cast<int64_t>(headers.size());
  for (size_t c = 0; c < headers.size(); ++c) {
    QV_TRY(writer.SetTextAt(0, static_cast<int64_t>(c), headers[c]), "setting header: ");
  }
  QV_TRY(writer.SetTextAt(0, error_column, kFailedRowsErrorHeader), "setting header: ");
  QV_TRY(writer.SetTextAt(0, error_column + 1, kFailedRowsWorkbookRowHeader), "setting header: ");
  for (size_t r = 0; r < rows.size(); ++r) {
    const int64_t sheet_row = static_cast<int64_t>(r) + 1;
    for (const DatasourceField& field : rows[r].row.Inputs) {
      // The first pass registered every name, so this lookup never adds one. A field the row lacks
      // leaves its cell unwritten.
      QV_TRY(writer.SetTextAt(sheet_row, column_of[field.FieldName], CellSized(field.FieldValue)), "setting cell: ");
    }
    QV_TRY(writer.SetTextAt(sheet_row, error_column, CellSized(rows[r].error)), "setting cell: ");
    // A row's row_id counts the header as 0; the workbook numbers that row 1.
    QV_TRY(writer.SetNumberAt(sheet_row, error_column + 1, static_cast<double>(rows[r].row.RowID + 1)),
           "setting cell: ");
  }
  return {};
}

Status SaveFailedRowsWorkbook(Shell* shell, const std::vector<FailedRow>& rows, const std::string& default_file_name,
                              std::string* saved_path) {
  auto created = QV_TRY_VALUE(xlsx::XlsxWriter::Create());
  xlsx::XlsxWriter& writer = *created;
  // Declared after the writer's owner, so it is destroyed first, while the writer still exists.
  ScopedWriterClose closer(writer, "Error closing Excel file: ");
  QV_TRY(FillFailedRowsSheet(writer, rows));
  auto path = QV_TRY_VALUE(AskSavePath(shell, "Quelvorin Save Failed Rows", default_file_name), "saving file dialog: ");
  if (path.empty()) return Error{"no file selected"};
  QV_TRY(writer.SaveAs(path), "saving Excel file: ");
  Log("Failed rows saved to: " + path);
  // Set only after a successful save; on any error the caller's string is unchanged.
  if (saved_path != nullptr) *saved_path = path;
  return {};
}

}  // namespace qv
