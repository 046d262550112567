// What the template, upload, result and custom-field workbooks share: the sheet name, the dialogs, and
// the two halves of every workbook operation (saving a filled writer through a save dialog; reading the
// upload sheet of a file chosen in an open dialog and turning its rows into DataRow records).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_or.h"
#include "platform/shell.h"
#include "records/datasource.h"
#include "workbook/xlsx_writer.h"

namespace qv {

inline constexpr std::string_view kUploadSheetName = "Upload Template";

// One column of a template: its texts from row 1 down (rows 1 to 6 at most).
using TemplateColumn = std::vector<std::string>;

// Writes the columns into a new workbook whose sheet is "Upload Template", asks where to save it (title
// "Quelvorin Save Template", `default_file_name`), saves it and logs "Template saved to: <path>".
// Errors are the "CreateTemplateExcelFile: ..." texts; nothing is written unless the save succeeds.
// `saved_path`, when given, receives the path written.
Status SaveTemplateWorkbook(Shell* shell, const std::vector<TemplateColumn>& columns,
                            const std::string& default_file_name, std::string* saved_path = nullptr);

// A header cell recognised by a reader: its column (counting from 0) and the field its cells fill.
struct ColumnField {
  int64_t column = 0;
  DatasourceField field;
};

// Asks for a file ("Quelvorin Open Upload File"), reads its sheet "Upload Template" (any letter case),
// lets `column_map` turn the header row into column fields, and makes one DataRow per later row: for
// each cell, the first column field of its column, the texts TRUE/True and FALSE/False made lower case.
// Logs "Successfully read <n> data rows from: <path>". Errors are the "ReadExcelFile: ..." texts. The rows
// are handed to the thread's RowsReadObserver (observing_rows_read.h) as they are read.
using ColumnMapper = std::vector<ColumnField> (*)(const std::vector<std::string>& header, const void* context);
ErrorOr<std::vector<DataRow>> ReadUploadWorkbook(Shell* shell, ColumnMapper column_map, const void* context);

// Shows the save dialog for an Excel file; "" when the user cancelled. Error only when there is no shell.
ErrorOr<std::string> AskSavePath(Shell* shell, const std::string& title, const std::string& default_file_name);

// Closes `writer`, logging a failure as `close_error_prefix` followed by its text.
void CloseLogging(xlsx::XlsxWriter& writer, std::string_view close_error_prefix);

// Closes a writer on every way out of a scope, as CloseLogging does.
class ScopedWriterClose {
 public:
  ScopedWriterClose(xlsx::XlsxWriter& writer, std::string_view close_error_prefix)
      : writer_(writer), prefix_(close_error_prefix) {}
  ~ScopedWriterClose() { CloseLogging(writer_, prefix_); }
  ScopedWriterClose(const ScopedWriterClose&) = delete;
  ScopedWriterClose& operator=(const ScopedWriterClose&) = delete;

 private:
  xlsx::XlsxWriter& writer_;
  std::string_view prefix_;
};

}  // namespace qv
