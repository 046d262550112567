/*
 * Turns each input field into one column of texts and leaves the writing, the save dialog and the
 * errors to SaveTemplateWorkbook.
 */
#include "workbook/template_workbook.h"

#include "workbook/workbook_files.h"

namespace qv {

Status CreateUploadTemplate(Shell* shell, const DataSource& data_source, std::string* saved_path) {
  std::vector<TemplateColumn> columns;
  columns.reserve(data_source.DataSourceInputFields.size());
  for (const DatasourceField& field : data_source.DataSourceInputFields) {
    // The order matters: SaveTemplateWorkbook writes text r to row r + 1 and picks its error
    // wording by that index.
    columns.push_back({field.FieldName, "Type: " + field.FieldType,
                       std::string("Required: ") + (field.FieldRequirement ? "true" : "false"),
                       std::string("Nullable: ") + (field.FieldNullable ? "true" : "false")});
  }
  return SaveTemplateWorkbook(shell, columns, "Quelvorin_Template" + data_source.DataSourceName + ".xlsx",
                              saved_path);
}

}  // namespace qv
