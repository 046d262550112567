// The App methods of the load journal: opening and closing runs around a page's sends, the history's
// reads, and the two workbooks made from a run.
#include <algorithm>
#include <string>
#include <tuple>

#include "app/app.h"
#include "workbook/result_sheet.h"
#include "workbook/failed_rows_workbook.h"
#include "workbook/result_workbook.h"

namespace qv {

namespace {

// The methods below return this before they touch RunJournal, which is null when no journal was
// opened; a new method needs the same check. For GetRun the text is "GetRun: the load journal is
// not open".
Error NotOpen(std::string_view method) { return Error{std::string(method) + ": the load journal is not open"}; }

// The run and its rows of `step_order` (every row for 0), or the error prefixed with `method`.
struct RunWithRows {
  RunSummary run;
  std::vector<RunRow> rows;
};

ErrorOr<RunWithRows> ReadRun(Journal& journal, std::string_view method, int64_t run_id, int64_t step_order) {
  const std::string prefix = std::string(method) + ": ";
  RunWithRows read{QV_TRY_VALUE(journal.store().GetRun(run_id), prefix), {}};
  std::vector<RunRow> rows = QV_TRY_VALUE(journal.store().GetRunRows(run_id, 0), prefix);
  for (RunRow& row : rows) {
    if (step_order == 0 || row.Step == step_order) read.rows.push_back(std::move(row));
  }
  // Rows sent side by side go on record in the order they happened to start; a run's workbooks list them
  // in row order all the same. Custom-field rows go one chunk at a time, already in order.
  if (!IsCustomFieldRun(read.run.Kind, read.run.StandardObject)) {
    std::stable_sort(read.rows.begin(), read.rows.end(), [](const RunRow& a, const RunRow& b) {
      return std::tie(a.Step, a.RowID) < std::tie(b.Step, b.RowID);
    });
  }
  return read;
}

// Why a row is in the failed-rows workbook, in words the user can act on.
std::string FailureText(const RunRow& row) {
  // Tested first, so that no recorded error text or answer can hide the warning that the row may
  // already have reached Plex.
  if (row.Outcome == kOutcomeUnknown) {
    return "Outcome unknown: the program ended before Plex answered; check this row in Plex before sending it "
           "again";
  }
  if (!row.ErrorText.empty()) return row.ErrorText;
  // Plex's own words: its errors when it gave any (an empty list reports nothing), else the message of the
  // custom-field service or the data source's outputs (ResultCode and Message).
  if (row.Answer.is_object()) {
    // The order of the keys is their priority. For {"errors": [], "message": "Bad value"} the
    // empty list is skipped and the text is Bad value.
    for (const char* key : {"errors", "message", "outputs"}) {
      auto it = row.Answer.find(key);
      if (it == row.Answer.end() || it->is_null() || (it->is_array() && it->empty())) continue;
      // A string is returned without JSON quotes; other values become compact JSON. The replace
      // handler substitutes invalid UTF-8, where the default handler would throw and the workbook
      // would be lost.
      return it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }
  // Reached by an answer that is not an object, or an object with none of the three keys usable:
  // {"code": 7} is shown whole.
  if (!row.Answer.is_null()) return row.Answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  return "Not sent";
}

// Each run with where it was started and the runs it is linked to; runs keep the defaults when the resume
// tables cannot be read, since the history matters more than those marks.
void AddOrigins(RunResumeStore* store, std::vector<RunSummary>& runs) {
  if (store == nullptr || runs.empty()) return;
  std::vector<int64_t> ids;
  for (const RunSummary& run : runs) ids.push_back(run.RunID);
  auto origins = store->Origins(ids);
  if (!origins.ok()) return;
  for (RunSummary& run : runs) {
    const RunOrigin& origin = (*origins)[run.RunID];
    run.StartedFrom = origin.StartedFrom;
    run.ResumesRun = origin.Resumes;
    run.ResumedBy = origin.ResumedBy;
  }
}

}  // namespace

ErrorOr<int64_t> App::OpenRun(const RunOpening& opening) {
  if (RunJournal == nullptr) return NotOpen("OpenRun");
  // The name and colo as the store holds them now, whatever the page knew; a credential deleted meanwhile
  // (or one that cannot be read) leaves them empty.
  ErrorOr<Credentails> stored = Models.Credentails.GetCredentialByID(opening.CredentialKey);
  return RunJournal->OpenRun(opening, stored.ok() ? RunCredentialOf(*stored) : RunCredential{});
}

Status App::SetRunStep(int64_t run_id, int64_t step_order) {
  if (RunJournal == nullptr) return NotOpen("SetRunStep");
  return RunJournal->SetRunStep(run_id, step_order);
}

ErrorOr<RunSummary> App::CloseRun(int64_t run_id, bool stopped) {
  if (RunJournal == nullptr) return NotOpen("CloseRun");
  return RunJournal->CloseRun(run_id, stopped);
}

Status App::RecordSkippedRows(int64_t run_id, const std::vector<SkippedRow>& rows) {
  if (RunJournal == nullptr) return NotOpen("RecordSkippedRows");
  return RunJournal->RecordSkippedRows(run_id, rows);
}

ErrorOr<std::vector<RunSummary>> App::GetRuns(const RunFilter& filter) {
  if (RunJournal == nullptr) return NotOpen("GetRuns");
  std::vector<RunSummary> runs = QV_TRY_VALUE(RunJournal->store().ListRuns(filter), "GetRuns: ");
  AddOrigins(RunResume, runs);
  return runs;
}

ErrorOr<RunSummary> App::GetRun(int64_t run_id) {
  if (RunJournal == nullptr) return NotOpen("GetRun");
  auto run = RunJournal->store().GetRun(run_id);
  if (!run.ok()) return run;
  std::vector<RunSummary> one = {std::move(*run)};
  AddOrigins(RunResume, one);
  return std::move(one[0]);
}

ErrorOr<std::vector<RunRow>> App::GetRunRows(int64_t run_id, int64_t after_seq) {
  if (RunJournal == nullptr) return NotOpen("GetRunRows");
  return RunJournal->store().GetRunRows(run_id, after_seq);
}

Status App::DeleteRun(int64_t run_id) {
  if (RunJournal == nullptr) return NotOpen("DeleteRun");
  const RunSummary run = QV_TRY_VALUE(RunJournal->store().GetRun(run_id), "DeleteRun: ");
  if (run.State == kRunRunning) return Error{"DeleteRun: run " + std::to_string(run_id) + " is still running"};
  return RunJournal->store().DeleteRun(run_id);
}

ErrorOr<int64_t> App::GetRunRetentionDays() {
  if (RunJournal == nullptr) return NotOpen("GetRunRetentionDays");
  return RunJournal->store().RetentionDays();
}

Status App::SetRunRetentionDays(int64_t days) {
  if (RunJournal == nullptr) return NotOpen("SetRunRetentionDays");
  return RunJournal->store().SetRetentionDays(days);
}

ErrorOr<std::string> App::DownloadRunResults(int64_t run_id, int64_t step_order) {
  if (RunJournal == nullptr) return NotOpen("DownloadRunResults");
  const RunWithRows read = QV_TRY_VALUE(ReadRun(*RunJournal, "DownloadRunResults", run_id, step_order));
  ResultSheet sheet = IsCustomFieldRun(read.run.Kind, read.run.StandardObject) ? CustomFieldResultSheet(read.rows)
                                                                               : DataSourceResultSheet(read.rows);
  std::string path;
  Status saved = std::move(GenerateResultWorkbook(ctx, sheet.headers, sheet.rows, &path)).Wrapped("DownloadRunResults: ");
  return Saved.Noted(saved, std::move(path));
}

ErrorOr<std::string> App::CreateFailedRowsWorkbook(int64_t run_id, int64_t step_order) {
  if (RunJournal == nullptr) return NotOpen("CreateFailedRowsWorkbook");
  const RunWithRows read = QV_TRY_VALUE(ReadRun(*RunJournal, "CreateFailedRowsWorkbook", run_id, step_order));
  std::vector<FailedRow> failed;
  for (const RunRow& row : read.rows) {
    // Rows left out were never sent: the user has them in the workbook they loaded, with the check's words.
    if (row.Outcome == kOutcomeSuccess || row.Outcome == kOutcomeSkipped || row.State == kRowSending) continue;
    failed.push_back(FailedRow{row.InputRow, FailureText(row)});
  }
  if (failed.empty()) {
    return Error{"CreateFailedRowsWorkbook: run " + std::to_string(run_id) + " has no failed rows"};
  }
  std::string path;
  Status saved = std::move(SaveFailedRowsWorkbook(ctx, failed, "Quelvorin Failed Rows.xlsx", &path))
                     .Wrapped("CreateFailedRowsWorkbook: ");
  return Saved.Noted(saved, std::move(path));
}

}  // namespace qv
