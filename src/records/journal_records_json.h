// JSON forms of the journal records (field lists in journal_records.h).
#pragma once

#include "records/journal_records.h"
#include "records/datasource_json.h"
#include "records/json_codec.h"

namespace qv {

QV_DECLARE_JSON_RECORD(RunStep)
QV_DECLARE_JSON_RECORD(RunOpening)
QV_DECLARE_JSON_RECORD(RunSummary)
QV_DECLARE_JSON_RECORD(RunRow)
QV_DECLARE_JSON_RECORD(RunFilter)

}  // namespace qv
