// Reading a filled upload workbook into DataRow records for one data source.
#pragma once

#include <vector>

#include "platform/error_or.h"
#include "platform/shell.h"
#include "records/datasource.h"
#include "workbook/workbook_files.h"

namespace qv {

// The column fields of the header row: for each header cell, the first input field whose name equals
// the text exactly; cells naming no input are left out, and a name in two cells gives two entries.
std::vector<ColumnField> UploadColumnMap(const std::vector<std::string>& header, const DataSource& metadata);

// Shows the open dialog and reads the chosen workbook against `metadata`'s input fields. Errors are the
// "ReadExcelFile: ..." texts; no rows are returned with an error. When `header` is given, it receives the
// sheet's header row as read (for the header check, format/header_check.h).
ErrorOr<std::vector<DataRow>> ReadUploadRows(Shell* shell, const DataSource& metadata,
                                             std::vector<std::string>* header = nullptr);

}  // namespace qv
