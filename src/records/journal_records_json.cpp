/*
 * Ties each journal run record to its JSON form through a constexpr table that pairs a JSON key
 * with a member pointer. The macro lines near the end turn each table into the record's
 * EncodeValue, WriteValue, ReadValue and DecodeValue, so one table governs both directions and a
 * key changed there changes what is written and what is accepted together. The tables hold no
 * state and stay private to this source. A small predicate at the end classifies a run from its
 * kind and its standard object.
 */
#include "records/journal_records_json.h"

namespace qv {

namespace {
// Entry order matters twice: members are written in this order, and when several members fail to
// decode, the earliest entry is the one reported. If both "order" and "row_count" are bad, the
// error names "order".
constexpr auto kRunStepFields =
    std::make_tuple(Field("order", &RunStep::Order), Field("title", &RunStep::Title),
                    Field("data_source", &RunStep::DataSource), Field("row_count", &RunStep::RowCount),
                    Field("file_name", &RunStep::FileName));

// Environment travels under the key "production" here but under "environment" in the RunSummary
// and RunFilter tables. An opening sent with "environment" would have that key ignored as unknown,
// leaving the member at its default.
constexpr auto kRunOpeningFields = std::make_tuple(
    Field("kind", &RunOpening::Kind), Field("credential_key", &RunOpening::CredentialKey),
    Field("production", &RunOpening::Environment), Field("data_source_id", &RunOpening::DataSourceID),
    Field("data_source_name", &RunOpening::DataSourceName), Field("routine_id", &RunOpening::RoutineID),
    Field("routine_name", &RunOpening::RoutineName), Field("steps", &RunOpening::Steps),
    Field("standard_object", &RunOpening::StandardObject), Field("row_count", &RunOpening::RowCount));

// No entry passes a rule such as kOmitWhenEmpty, so an empty text is still written as "" and
// readers of a summary find the same set of keys each time.
constexpr auto kRunSummaryFields = std::make_tuple(
    Field("run_id", &RunSummary::RunID), Field("kind", &RunSummary::Kind), Field("state", &RunSummary::State),
    Field("started_at", &RunSummary::StartedAt), Field("ended_at", &RunSummary::EndedAt),
    Field("credential_key", &RunSummary::CredentialKey), Field("credential_name", &RunSummary::CredentialName),
    Field("colo_name", &RunSummary::ColoName), Field("environment", &RunSummary::Environment),
    Field("data_source_id", &RunSummary::DataSourceID), Field("data_source_name", &RunSummary::DataSourceName),
    Field("routine_id", &RunSummary::RoutineID), Field("routine_name", &RunSummary::RoutineName),
    Field("steps", &RunSummary::Steps), Field("standard_object", &RunSummary::StandardObject),
    Field("workbook_file", &RunSummary::WorkbookFile), Field("row_count", &RunSummary::RowCount),
    Field("success_count", &RunSummary::SuccessCount), Field("error_count", &RunSummary::ErrorCount),
    Field("unknown_count", &RunSummary::UnknownCount), Field("recorded_count", &RunSummary::RecordedCount),
    Field("started_from", &RunSummary::StartedFrom), Field("resumes_run", &RunSummary::ResumesRun),
    Field("resumed_by", &RunSummary::ResumedBy), Field("skipped_count", &RunSummary::SkippedCount));

constexpr auto kRunRowFields = std::make_tuple(
    Field("seq", &RunRow::Seq), Field("step", &RunRow::Step), Field("row_id", &RunRow::RowID),
    Field("input_row", &RunRow::InputRow), Field("request_body", &RunRow::RequestBody),
    Field("state", &RunRow::State), Field("outcome", &RunRow::Outcome), Field("sent", &RunRow::Sent),
    Field("answer", &RunRow::Answer), Field("error_text", &RunRow::ErrorText), Field("sent_at", &RunRow::SentAt),
    Field("answered_at", &RunRow::AnsweredAt));

constexpr auto kRunFilterFields =
    std::make_tuple(Field("environment", &RunFilter::Environment), Field("kind", &RunFilter::Kind),
                    Field("name", &RunFilter::Name));
constexpr auto kPlannedRowFields =
    std::make_tuple(Field("position", &PlannedRow::Position), Field("step", &PlannedRow::Step),
                    Field("data_source_id", &PlannedRow::DataSourceID),
                    Field("data_source_name", &PlannedRow::DataSourceName), Field("row", &PlannedRow::Row));
constexpr auto kSkippedRowFields = std::make_tuple(Field("step", &SkippedRow::Step), Field("row", &SkippedRow::Row),
                                                   Field("reason", &SkippedRow::Reason));
constexpr auto kResumeOfferFields =
    std::make_tuple(Field("run", &ResumeOffer::Run), Field("to_send_count", &ResumeOffer::ToSendCount),
                    Field("unknown", &ResumeOffer::Unknown));
constexpr auto kResumeStartFields = std::make_tuple(
    Field("run_id", &ResumeStart::RunID), Field("original", &ResumeStart::Original), Field("rows", &ResumeStart::Rows),
    Field("credential", &ResumeStart::Credential));
}  // namespace

// These expand outside the unnamed namespace because they define the functions the header
// declares. Each also instantiates DecodeValue for Json and OrderedJson, since its template body
// is visible only in this source.
QV_DEFINE_JSON_RECORD(RunStep, kRunStepFields)
QV_DEFINE_JSON_RECORD(RunOpening, kRunOpeningFields)
QV_DEFINE_JSON_RECORD(RunSummary, kRunSummaryFields)
QV_DEFINE_JSON_RECORD(RunRow, kRunRowFields)
QV_DEFINE_JSON_RECORD(RunFilter, kRunFilterFields)
QV_DEFINE_JSON_RECORD(PlannedRow, kPlannedRowFields)
QV_DEFINE_JSON_RECORD(SkippedRow, kSkippedRowFields)
QV_DEFINE_JSON_RECORD(ResumeOffer, kResumeOfferFields)
QV_DEFINE_JSON_RECORD(ResumeStart, kResumeStartFields)

bool IsCustomFieldRun(std::string_view kind, std::string_view standard_object) {
  // Either sign is enough: a non-empty standard object counts whatever the kind says, while an
  // empty one leaves the decision to an exact, case-sensitive match of the kind.
  return kind == kRunKindCustomFields || !standard_object.empty();
}

}  // namespace qv
