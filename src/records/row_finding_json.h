// JSON form of RowFinding: "row_id", "field", "severity", "message".
#pragma once

#include "records/json_codec.h"
#include "records/row_finding.h"

namespace qv {

QV_DECLARE_JSON_RECORD(RowFinding)

}  // namespace qv
