// Records of the load journal: what a page says about a run it opens, a run as the history lists it, and
// one row of a run. Plain values.
//
// JSON forms (snake case, in field order):
//   RunStep:    "order", "title", "data_source", "row_count", "file_name"
//   RunOpening: "kind", "credential_key", "production", "data_source_id", "data_source_name", "routine_id",
//               "routine_name", "steps", "standard_object", "row_count"
//   RunSummary: "run_id", "kind", "state", "started_at", "ended_at", "credential_key", "credential_name",
//               "colo_name", "environment", "data_source_id", "data_source_name", "routine_id",
//               "routine_name", "steps", "standard_object", "workbook_file", "row_count", "success_count",
//               "error_count", "unknown_count", "recorded_count", "started_from", "resumes_run", "resumed_by",
//               "skipped_count"
//   RunRow:     "seq", "step", "row_id", "input_row", "request_body", "state", "outcome", "sent", "answer",
//               "error_text", "sent_at", "answered_at"
//   RunFilter:  "environment", "kind", "name" (each null or empty for any)
// Times are milliseconds since 1970-01-01 UTC; 0 for "not yet".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "records/credential.h"
#include "records/datasource.h"
#include "records/environment.h"

namespace qv {

// Kinds of run.
inline constexpr std::string_view kRunKindDataSource = "data source";
inline constexpr std::string_view kRunKindRoutine = "routine";
inline constexpr std::string_view kRunKindCustomFields = "custom fields";
inline constexpr std::string_view kRunKindTestSend = "test send";

// States of a run.
inline constexpr std::string_view kRunRunning = "running";
inline constexpr std::string_view kRunFinished = "finished";
inline constexpr std::string_view kRunStopped = "stopped";
inline constexpr std::string_view kRunInterrupted = "interrupted";

// States of a row. A row is "sending" from just before its request leaves until its answer is in.
inline constexpr std::string_view kRowSending = "sending";
inline constexpr std::string_view kRowAnswered = "answered";
inline constexpr std::string_view kRowNotSent = "not sent";
inline constexpr std::string_view kRowOutcomeUnknown = "outcome unknown";
// A row the page left out of the send (a template row, or a row with errors the user chose to skip): never
// sent, on record so that the history lists it with why.
inline constexpr std::string_view kRowSkipped = "skipped";

// Outcomes of a row by its page's rule; "" for a row the page would not count (no result came back).
inline constexpr std::string_view kOutcomeSuccess = "success";
inline constexpr std::string_view kOutcomeError = "error";
inline constexpr std::string_view kOutcomeUnknown = "unknown";
inline constexpr std::string_view kOutcomeSkipped = "skipped";

inline constexpr std::string_view kEnvironmentTest = "Test";
inline constexpr std::string_view kEnvironmentProduction = "Production";

// How a run's environment is stored and listed: "Test" or "Production".
inline std::string_view EnvironmentName(Environment environment) {
  return environment == Environment::kProduction ? kEnvironmentProduction : kEnvironmentTest;
}

struct RunStep {
  int64_t Order = 0;
  std::string Title;
  int64_t DataSource = 0;
  int64_t RowCount = 0;
  std::string FileName;
};

// What a page tells the back end when it opens a run. The credential's name and colo come from the store.
struct RunOpening {
  std::string Kind;
  int64_t CredentialKey = 0;
  qv::Environment Environment = qv::Environment::kTest;  // "production" in the JSON form: true for production
  int64_t DataSourceID = 0;
  std::string DataSourceName;
  int64_t RoutineID = 0;
  std::string RoutineName;
  std::vector<RunStep> Steps;
  std::string StandardObject;
  int64_t RowCount = 0;
};

struct RunSummary {
  int64_t RunID = 0;
  std::string Kind;
  std::string State;
  int64_t StartedAt = 0;
  int64_t EndedAt = 0;
  int64_t CredentialKey = 0;
  std::string CredentialName;
  std::string ColoName;
  std::string Environment;
  int64_t DataSourceID = 0;
  std::string DataSourceName;
  int64_t RoutineID = 0;
  std::string RoutineName;
  std::vector<RunStep> Steps;
  std::string StandardObject;
  std::string WorkbookFile;
  int64_t RowCount = 0;
  int64_t SuccessCount = 0;
  int64_t ErrorCount = 0;
  int64_t UnknownCount = 0;
  int64_t RecordedCount = 0;  // rows written to the journal so far (GetRun only; 0 in lists)
  // Where the run was started ("window" or "command line"), the run it resumes and the run that resumes
  // it (0 for none). Filled by the App's history methods (journal_resume.h keeps them).
  std::string StartedFrom = "window";
  int64_t ResumesRun = 0;
  int64_t ResumedBy = 0;
  int64_t SkippedCount = 0;  // rows left out of the send, on record with why
};

struct RunRow {
  int64_t Seq = 0;  // order of writing within the journal
  int64_t Step = 0;  // the routine step's order; 0 outside routines
  int64_t RowID = 0;
  DataRow InputRow;
  std::string RequestBody;
  std::string State;
  std::string Outcome;
  bool Sent = false;
  Json Answer;  // the result object as the send returned it; null when none
  std::string ErrorText;
  int64_t SentAt = 0;
  int64_t AnsweredAt = 0;
};

struct RunFilter {
  std::optional<std::string> Environment;
  std::optional<std::string> Kind;
  std::optional<std::string> Name;
};

// One row a run was opened to send: its place in the run (counting from 1), the routine step it belongs
// to (0 outside routines) and the data source it goes to.
struct PlannedRow {
  int64_t Position = 0;
  int64_t Step = 0;
  int64_t DataSourceID = 0;
  std::string DataSourceName;
  DataRow Row;
};

// A row a run leaves out: the routine step it belongs to (0 outside routines), the row and why, in the words
// the page showed. JSON: "step", "row", "reason".
struct SkippedRow {
  int64_t Step = 0;
  DataRow Row;
  std::string Reason;
};

// What resuming a run would do, before it is done: the run, how many rows would go out without the rows
// of unknown outcome, and those rows. JSON: "run", "to_send_count", "unknown".
struct ResumeOffer {
  RunSummary Run;
  int64_t ToSendCount = 0;
  std::vector<PlannedRow> Unknown;
};

// A resume opened on record: the new run, the run it resumes, the rows it is to send, in order, and the
// credential they go with. JSON: "run_id", "original", "rows", "credential".
struct ResumeStart {
  int64_t RunID = 0;
  RunSummary Original;
  std::vector<PlannedRow> Rows;
  Credentails Credential;
};

// Runs for custom fields (their own kind, or a test send of one) follow the custom-field page's rules.
bool IsCustomFieldRun(std::string_view kind, std::string_view standard_object);

}  // namespace qv
