// Records of the data-source feature: a Plex data source, one of its fields (or one spreadsheet cell),
// and one spreadsheet row. Plain values; every list is owned by the record holding it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct DatasourceField {
  int64_t ColumnNumber = 0;
  std::string FieldName;
  std::string FieldType;
  bool FieldRequirement = false;
  bool FieldNullable = false;
  std::string FieldValue;
};

struct DataSource {
  int64_t DataSourceStoredID = 0;
  int64_t DataSourceID = 0;
  std::string DataSourceName;
  std::string DataSourceDescription;
  std::vector<DatasourceField> DataSourceInputFields;
  std::vector<DatasourceField> DataSourceOutputFields;
  std::vector<DatasourceField> DataSourceColumnsFields;
};

struct DataRow {
  int64_t RowID = 0;
  std::vector<DatasourceField> Inputs;
  std::vector<DatasourceField> Outputs;
  std::vector<DatasourceField> Columns;
};

struct PCNDataSource {
  int64_t PCNDataSourceID = 0;
  int64_t CredentialID = 0;
  int64_t DataSourceID = 0;
};

}  // namespace qv
