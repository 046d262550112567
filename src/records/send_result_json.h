// JSON form of Result: "input_row", "sent", "result" (the free-form answer, members in ascending key order
// at every depth; decoding requires an object).
#pragma once

#include "records/datasource_json.h"
#include "records/json_codec.h"
#include "records/send_result.h"

namespace qv {

QV_DECLARE_JSON_RECORD(Result)

}  // namespace qv
