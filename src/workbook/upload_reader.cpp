/*
 * Supplies ReadUploadWorkbook with the step that matches header cells to a data source's input
 * fields. That step runs once, on the header row, and its result decides which later cells become
 * fields.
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
      // The cell's own index is kept, so unmatched cells leave gaps: if only the third cell
      // matches, the single entry has column 2.
      columns.push_back(ColumnField{static_cast<int64_t>(j), std::move(field)});
      break;
    }
  }
  return columns;
}

namespace {

struct HeaderContext {
  const DataSource* metadata;
  std::vector<std::string>* header;
};

}  // namespace

ErrorOr<std::vector<DataRow>> ReadUploadRows(Shell* shell, const DataSource& metadata,
                                             std::vector<std::string>* header) {
  const HeaderContext context{&metadata, header};
  // ColumnMapper is a plain function pointer, so the lambda captures nothing and gets its data
  // through `context`, which outlives the call.
  return ReadUploadWorkbook(
      shell,
      [](const std::vector<std::string>& cells, const void* opaque) {
        const auto* read = static_cast<const HeaderContext*>(opaque);
        // Set before any data row is read, so it may be filled even when the read then fails.
        if (read->header != nullptr) *read->header = cells;
        return UploadColumnMap(cells, *read->metadata);
      },
      &context);
}

}  // namespace qv
