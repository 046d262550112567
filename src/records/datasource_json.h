// JSON forms of the data-source records.
//   DatasourceField: "column_number", "name", "type", "required", "nullable", "field_value" (left out when
//                    empty).
//   DataSource:      "stored_data_source_id", "id", "name", "description", "inputs", "outputs", "columns".
//   DataRow:         "row_id", "inputs", "outputs", "columns".
//   PCNDataSource:   "pcn_data_source_id", "credential_id", "datasource_id".
#pragma once

#include "records/datasource.h"
#include "records/json_codec.h"

namespace qv {

QV_DECLARE_JSON_RECORD(DatasourceField)
QV_DECLARE_JSON_RECORD(DataSource)
QV_DECLARE_JSON_RECORD(DataRow)
QV_DECLARE_JSON_RECORD(PCNDataSource)

}  // namespace qv
