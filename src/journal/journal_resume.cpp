/*
 * Keeps what a later run needs to resume an interrupted load: the rows each run planned to send,
 * and which run resumes which. RunResumeStore::StartUp comes first, since the other methods use
 * the two tables it creates. The rows KeepPlannedRows stores come back through PlannedRows;
 * PlanResume compares them with the recorded rows, and ResumeOpening turns the rows left to send
 * into the new run's opening. Those last two functions touch no database.
 */
#include "journal/journal_resume.h"

#include <limits>
#include <set>
#include <utility>

#include "records/datasource_json.h"

namespace qv {
namespace {

constexpr std::string_view kCreateTables =
    "CREATE TABLE IF NOT EXISTS JournalRunOrigins ("
    "run_id INTEGER NOT NULL PRIMARY KEY, "
    "started_from TEXT NOT NULL, "
    "resumes_run INTEGER NOT NULL DEFAULT 0);\n"
    // One resume per run: the index refuses the second.
    "CREATE UNIQUE INDEX IF NOT EXISTS JournalRunOrigins_resumes_IDX ON JournalRunOrigins (resumes_run) "
    "WHERE resumes_run != 0;\n"
    "CREATE TABLE IF NOT EXISTS JournalPlannedRows ("
    "run_id INTEGER NOT NULL, "
    "position INTEGER NOT NULL, "
    "step INTEGER NOT NULL, "
    "data_source_id INTEGER NOT NULL, "
    "data_source_name TEXT NOT NULL, "
    "input_row TEXT NOT NULL, "
    "PRIMARY KEY (run_id, position)) WITHOUT ROWID;";

// Removing a resuming run's origin also takes its entry out of the unique index, so the run it
// resumed can be resumed again.
constexpr std::string_view kRemoveOrphanOrigins =
    "DELETE FROM JournalRunOrigins WHERE run_id NOT IN (SELECT run_id FROM JournalRuns)";
// The next run after $1 that has planned rows: one seek in the table's key, which starts with the run.
constexpr std::string_view kNextPlannedRun =
    "SELECT run_id FROM JournalPlannedRows WHERE run_id > $1 ORDER BY run_id LIMIT 1";
constexpr std::string_view kRunIsKept = "SELECT 1 FROM JournalRuns WHERE run_id = $1";
constexpr std::string_view kRemovePlannedRowsOfRun = "DELETE FROM JournalPlannedRows WHERE run_id = $1";

// One row per statement: the text stays prepared on its connection, so each row is only bound and stepped,
// and its input row is written as JSON straight from the record.
constexpr std::string_view kInsertPlannedRow =
    "INSERT INTO JournalPlannedRows (run_id, position, step, data_source_id, data_source_name, input_row) "
    "VALUES ($1, $2, $3, $4, $5, $6)";


}  // namespace

// JournalRuns must exist before this call: the orphan removal reads it, and kCreateTables does not
// create it.
Status RunResumeStore::StartUp() {
  QV_TRY(database_->Exec(kCreateTables), "creating the resume tables: ");
  QV_TRY(RemoveOrphans(), "removing what removed runs left: ");
  return Ok();
}

// Every start-up does this, and the planned rows are every row of every run kept (a month of loads can be
// millions): their runs are visited one key seek each, never the rows themselves.
Status RunResumeStore::RemoveOrphans() {
  QV_TRY(database_->Exec(kRemoveOrphanOrigins));
  std::vector<int64_t> removed;
  // `after` is both the cursor and the run just found. With planned rows of runs 3, 3 and 7, the
  // seeks give 3, then 7, then nothing.
  for (int64_t after = std::numeric_limits<int64_t>::min();;) {
    Rows next = QV_TRY_VALUE(database_->Query(kNextPlannedRun, {after}));
    if (!next.Next()) {
      QV_TRY(next.Err());
      break;
    }
    QV_TRY(next.Scan(after));
    Rows kept = QV_TRY_VALUE(database_->Query(kRunIsKept, {after}));
    // No row means the run is gone only if the query did not fail; without the Err check, a read
    // error would delete the planned rows of a run still kept.
    if (!kept.Next()) {
      QV_TRY(kept.Err());
      removed.push_back(after);
    }
  }
  // If a deletion fails, the runs not yet deleted still have their rows, so the next start-up
  // finds them again.
  for (int64_t run_id : removed) QV_TRY(database_->Exec(kRemovePlannedRowsOfRun, {run_id}));
  return Ok();
}

// A `resumes` of 0 means the run resumes nothing. The index leaves zeros out, so many runs can
// have it, while a second origin for the same `run_id` fails on the primary key.
Status RunResumeStore::NoteOrigin(int64_t run_id, std::string_view started_from, int64_t resumes) {
  if (resumes != 0) {
    Rows earlier = QV_TRY_VALUE(
        database_->Query("SELECT run_id FROM JournalRunOrigins WHERE resumes_run = $1", {resumes}), "NoteOrigin: ");
    if (earlier.Next()) {
      int64_t by = 0;
      QV_TRY(earlier.Scan(by), "NoteOrigin: ");
      return Error{"run " + std::to_string(resumes) + " was already resumed by run " + std::to_string(by)};
    }
  }
  // The unique index still refuses a resume that another process noted since the look above.
  QV_TRY(database_->Exec("INSERT INTO JournalRunOrigins (run_id, started_from, resumes_run) VALUES ($1, $2, $3)",
                         {run_id, started_from, resumes}),
         "NoteOrigin: ");
  return Ok();
}

// Positions come from the order of `rows`, starting at 1; a row's own Position is not read.
// Keeping a non-empty list twice for one run fails on the key (run_id, position).
Status RunResumeStore::KeepPlannedRows(int64_t run_id, const std::vector<PlannedRow>& rows) {
  Status kept = database_->Transaction([&]() -> Status {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const JsonBuffer input_row = ToJsonText(rows[i].Row);
      QV_TRY(database_->Exec(kInsertPlannedRow, {run_id, static_cast<int64_t>(i + 1), rows[i].Step,
                                                 rows[i].DataSourceID, SqlArg::Borrowed(rows[i].DataSourceName),
                                                 SqlArg::Borrowed(input_row.view())}));
    }
    return Ok();
  });
  return std::move(kept).Wrapped("KeepPlannedRows: ");
}

// A run with no planned rows gives an empty list, not an error, while one input row that does not
// parse fails the whole call.
ErrorOr<std::vector<PlannedRow>> RunResumeStore::PlannedRows(int64_t run_id) {
  Rows rows = QV_TRY_VALUE(database_->Query("SELECT position, step, data_source_id, data_source_name, input_row "
                                            "FROM JournalPlannedRows WHERE run_id = $1 ORDER BY position",
                                            {run_id}),
                           "PlannedRows: ");
  std::vector<PlannedRow> planned;
  while (rows.Next()) {
    PlannedRow row;
    std::string input_row;
    QV_TRY(rows.Scan(row.Position, row.Step, row.DataSourceID, row.DataSourceName, input_row), "PlannedRows: ");
    row.Row = QV_TRY_VALUE(FromJsonText<DataRow>(input_row),
                           "PlannedRows: row " + std::to_string(row.Position) + " of run " + std::to_string(run_id) + ": ");
    planned.push_back(std::move(row));
  }
  QV_TRY(rows.Err(), "PlannedRows: ");
  return planned;
}

ErrorOr<std::map<int64_t, RunOrigin>> RunResumeStore::Origins(const std::vector<int64_t>& run_ids) {
  std::map<int64_t, RunOrigin> origins;
  // Each requested run gets a default entry, so runs with no noted origin are in the result too.
  for (int64_t run_id : run_ids) origins[run_id] = RunOrigin{};
  if (run_ids.empty()) return origins;
  // The whole table is read because a requested run may be resumed by one that was not requested:
  // asked for run 5 alone, the row of run 8 resuming 5 still sets ResumedBy to 8.
  Rows rows =
      QV_TRY_VALUE(database_->Query("SELECT run_id, started_from, resumes_run FROM JournalRunOrigins"), "Origins: ");
  while (rows.Next()) {
    int64_t run_id = 0, resumes = 0;
    std::string started_from;
    QV_TRY(rows.Scan(run_id, started_from, resumes), "Origins: ");
    if (auto it = origins.find(run_id); it != origins.end()) {
      it->second.StartedFrom = std::move(started_from);
      it->second.Resumes = resumes;
    }
    if (auto resumed = origins.find(resumes); resumes != 0 && resumed != origins.end()) {
      resumed->second.ResumedBy = run_id;
    }
  }
  QV_TRY(rows.Err(), "Origins: ");
  return origins;
}

// Rows are matched by step and row id together, so the same id in two steps counts as two rows.
// Say rows 10, 11 and 12 of step 1 were planned, 10 is recorded with a settled state and 11 as
// sending: `unknown` gets 11, and `to_send` gets 12, or 11 and 12 with `include_unknown`. Both
// lists keep the planned order.
ResumePlan PlanResume(const std::vector<PlannedRow>& planned, const std::vector<RunRow>& recorded,
                      bool include_unknown) {
  std::set<std::pair<int64_t, int64_t>> went_out, unknown;  // (step, row id)
  for (const RunRow& row : recorded) {
    went_out.insert({row.Step, row.RowID});
    // A row still marked as sending may have reached the server, so it counts as unknown; one such
    // record is enough, even beside a settled one for the same key.
    if (row.State == kRowOutcomeUnknown || row.State == kRowSending) unknown.insert({row.Step, row.RowID});
  }
  ResumePlan plan;
  for (const PlannedRow& row : planned) {
    const std::pair<int64_t, int64_t> key{row.Step, row.Row.RowID};
    const bool is_unknown = unknown.count(key) > 0;
    if (is_unknown) plan.unknown.push_back(row);
    if (!went_out.count(key) || (is_unknown && include_unknown)) plan.to_send.push_back(row);
  }
  return plan;
}

RunOpening ResumeOpening(const RunSummary& original, const std::vector<PlannedRow>& to_send) {
  RunOpening opening;
  opening.Kind = original.Kind;
  opening.CredentialKey = original.CredentialKey;
  // Any text other than the production one opens the run as a test.
  opening.Environment = original.Environment == kEnvironmentProduction ? Environment::kProduction : Environment::kTest;
  opening.DataSourceID = original.DataSourceID;
  opening.DataSourceName = original.DataSourceName;
  opening.RoutineID = original.RoutineID;
  opening.RoutineName = original.RoutineName;
  opening.StandardObject = original.StandardObject;
  opening.Steps = original.Steps;
  // Steps with nothing left to send stay in the list with a count of 0. If three rows of step 2
  // remain, step 1 gets 0 and step 2 gets 3.
  for (RunStep& step : opening.Steps) {
    step.RowCount = 0;
    step.FileName.clear();
    for (const PlannedRow& row : to_send) step.RowCount += row.Step == step.Order ? 1 : 0;
  }
  opening.RowCount = static_cast<int64_t>(to_send.size());
  return opening;
}

}  // namespace qv
