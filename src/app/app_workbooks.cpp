// The App methods of the workbooks: templates, reading filled workbooks, and the result workbook. Each
// hands its work to src/workbook/, which owns the layouts, dialogs, log lines and error texts.
#include "app/app.h"
#include "workbook/custom_field_workbook.h"
#include "workbook/result_workbook.h"
#include "workbook/template_workbook.h"
#include "workbook/upload_reader.h"

namespace qv {

Status App::CreateTemplateExcelFile(const DataSource& data_source) { return CreateUploadTemplate(ctx, data_source); }

ErrorOr<std::vector<DataRow>> App::ReadExcelFile(const Credentails& credential, const DataSource& data_source) {
  // The inputs' types and flags come from Plex on every read, before any dialog is shown.
  auto metadata = GetDataSourceMetaData(credential.Id, data_source.DataSourceID);
  if (!metadata.ok()) return metadata.error().Wrap("ReadExcelFile: ");
  if (!metadata->has_value()) {
    return Error{"ReadExcelFile: no description of data source " + std::to_string(data_source.DataSourceID)};
  }
  return ReadUploadRows(ctx, **metadata);
}

ErrorOr<std::vector<DataRow>> App::ReadExcelFileRoutine(const Credentails& credential, int64_t data_source_id) {
  DataSource data_source;
  data_source.DataSourceID = data_source_id;
  return ReadExcelFile(credential, data_source);
}

Status App::GenerateResultExcelFile(const std::vector<std::string>& headers, const std::vector<Json>& rows) {
  return GenerateResultWorkbook(ctx, headers, rows);
}

Status App::CreateCustomFieldsTemplateExcelFile(const StandardObject& object,
                                                const std::vector<FieldDefintion>& fields) {
  return CreateCustomFieldTemplate(ctx, object, fields);
}

ErrorOr<std::vector<DataRow>> App::ReadCustomExcelFile(const StandardObject& object,
                                                       const std::vector<FieldDefintion>& fields) {
  return ReadCustomFieldRows(ctx, object, fields);
}

}  // namespace qv
