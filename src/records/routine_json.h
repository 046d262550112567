// JSON forms of the routine records.
//   ResultDownload:  "row_id", "input_row", "sent", "outputs", "output_rows", "transaction_no".
//   RoutineSequence: "id", "routine_id", "routine_remote_id", "order", "expanded", "data_source", "title",
//                    "description", "enabled", "input_data", "output_date", "template" (null when absent).
//   Routines:        "id", "name", "description", "routines_remote_id", "routine_list" (null when the steps
//                    were not read, else a list, [] for none).
// The routine file is the compact text of ToJson(routine); its writer escapes <, > and & itself.
#pragma once

#include "records/datasource_json.h"
#include "records/json_codec.h"
#include "records/routine.h"

namespace qv {

QV_DECLARE_JSON_RECORD(ResultDownload)
QV_DECLARE_JSON_RECORD(RoutineSequence)
QV_DECLARE_JSON_RECORD(Routines)

}  // namespace qv
