/*
 * Matches the header cells of an upload workbook to a data source's input fields;
 * ReadUploadWorkbook calls the mapping back once it has read the header row.
 */
#include "workbook/upload_reader.h"

namespace qv {

std::vector<ColumnField> UploadColumnMap(const std::vector<std::string>& header, const DataSource& metadata) {
  std::vector<ColumnField> columns;
  for (size_t j = 0; j < header.size(); ++j) {
    for (const DatasourceField& input : metadata.DataSourceInputFields) {
      if (input.FieldName != header[j]) continue;
      DatasourceField field;
      field.FieldName = input.FieldName;
      field.FieldType = input.FieldType;
      field.FieldRequirement = input.FieldRequirement;
      field.FieldNullable = input.FieldNullable;
      columns.push_back(ColumnField{static_cast<int64_t>(j), std::move(field)});
      break;
    }
  }
  return columns;
}

ErrorOr<std::vector<DataRow>> ReadUploadRows(Shell* shell, const DataSource& metadata) {
  // The lambda captures nothing, so it converts to the plain function pointer ColumnMapper; the
  // metadata travels through `context` instead.
  return ReadUploadWorkbook(
      shell,
      [](const std::vector<std::string>& header, const void* context) {
        return UploadColumnMap(header, *static_cast<const DataSource*>(context));
      },
      &metadata);
}

}  // namespace qv
