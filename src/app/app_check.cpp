// The pre-send check of loaded rows, for the upload and custom fields pages.
#include "app/app.h"
#include "format/row_check.h"

namespace qv {

std::vector<RowFinding> App::CheckDataRows(const std::vector<DataRow>& rows) { return CheckDataSourceRows(rows); }

std::vector<RowFinding> App::CheckCustomFieldRows(const std::vector<DataRow>& rows, const StandardObject& object,
                                                  const std::vector<FieldDefintion>& fields) {
  return CheckCustomFieldRowList(rows, object, fields);
}

std::vector<RowFinding> App::GetWorkbookHeaderFindings(int64_t data_source_id) {
  return LastHeaderFindings.Of(data_source_id);
}

std::vector<RowFinding> App::GetCustomWorkbookHeaderFindings(const std::string& standard_object_name) {
  return LastCustomHeaderFindings.Of(standard_object_name);
}

}  // namespace qv
