// JSON forms of the journal records (field lists in journal_records.h; PlannedRow: "position", "step",
// "data_source_id", "data_source_name", "row").
#pragma once

#include "records/credential_json.h"
#include "records/datasource_json.h"
#include "records/journal_records.h"
#include "records/json_codec.h"

namespace qv {

QV_DECLARE_JSON_RECORD(RunStep)
QV_DECLARE_JSON_RECORD(RunOpening)
QV_DECLARE_JSON_RECORD(RunSummary)
QV_DECLARE_JSON_RECORD(RunRow)
QV_DECLARE_JSON_RECORD(RunFilter)
QV_DECLARE_JSON_RECORD(PlannedRow)
QV_DECLARE_JSON_RECORD(SkippedRow)
QV_DECLARE_JSON_RECORD(ResumeOffer)
QV_DECLARE_JSON_RECORD(ResumeStart)

}  // namespace qv
