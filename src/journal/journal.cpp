/*
 * Ties each send to a run and passes its rows to the writer, while the runs themselves are written
 * straight to the store. Attach joins a send to an open run or inserts one for it, and the
 * SendScope it returns begins and finishes rows under that run's id. One mutex guards the open
 * runs, workbook names, unwritable marks and kept ends; it is released before the store or the
 * writer's row calls are used. StartUp comes first, as it creates the tables and starts the
 * writer, and Close comes last.
 */
#include "journal/journal.h"

#include <chrono>
#include <utility>

#include "platform/log.h"

namespace qv {

namespace {

// Wall-clock time, because stored times are compared after a restart, as the retention cut-off is;
// a steady clock has no epoch shared between boots.
int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kMillisecondsPerDay = 24LL * 60 * 60 * 1000;

void LogJournalFailure(const Error& error) { Log("Journal: " + error.text); }

}  // namespace

// BeginRow returns this text in place of a key, so its last words hold only if the caller stops
// sending at that error.
std::string JournalUnwritable(const std::string& cause) {
  return "The load journal cannot be written (" + cause + "): nothing more was sent.";
}

// ---- SendScope ----

SendScope::SendScope(SendScope&& other) noexcept
    : journal_(std::exchange(other.journal_, nullptr)),
      run_id_(other.run_id_),
      step_(other.step_),
      rule_(other.rule_),
      own_run_(other.own_run_),
      stopped_(other.stopped_) {}

// The move constructor empties the scope it takes from, so a run is ended once, by its last
// holder. A scope attached to a page's run leaves it open for CloseRun.
SendScope::~SendScope() {
  if (journal_ != nullptr && own_run_) journal_->EndOwnRun(run_id_, stopped_);
}

ErrorOr<int64_t> SendScope::BeginRow(const DataRow& row, const std::string& body) {
  // Key 0 stands for "nothing recorded"; the finishing methods return at once on it, so callers
  // need no check of their own.
  if (journal_ == nullptr) return int64_t{0};
  auto key = journal_->writer_.BeginRow(run_id_, step_, row, body, journal_->Now());
  if (!key.ok()) {
    LogJournalFailure(key.error());
    // Two marks for two kinds of run: stopped_ reaches EndOwnRun through the destructor, while the
    // noted id is what CloseRun finds for a run opened by a page.
    stopped_ = true;
    journal_->NoteUnwritable(run_id_);
    return Error{JournalUnwritable(key.error().text)};
  }
  return *key;
}

void SendScope::FinishRow(int64_t row_key, bool sent, const Json& answer, const std::string& error_text) {
  if (journal_ == nullptr || row_key == 0) return;
  RowEnd end;
  // A send that failed without any answer from Plex (transport failure, refused reply) did not get through.
  bool answered = sent || (!answer.is_null() && !(answer.is_object() && answer.size() == 1 &&
                                                  answer.contains("msg_error")));
  // With sent false, a null answer or {"msg_error": "..."} alone gives "not sent"; an object with
  // a second member beside msg_error counts as answered.
  end.State = answered ? kRowAnswered : kRowNotSent;
  // Judged by the run's rule separately from the state above, so "answered" does not by itself
  // mean success.
  end.Outcome = RowSucceeded(rule_, sent, answer) ? kOutcomeSuccess : kOutcomeError;
  end.Sent = sent;
  end.Answer = &answer;
  end.ErrorText = error_text;
  WriteEnd(row_key, end);
}

// Only the state and the text are set; outcome, sent flag and answer keep RowEnd's defaults.
void SendScope::FinishRowNotSent(int64_t row_key, const std::string& error_text) {
  if (journal_ == nullptr || row_key == 0) return;
  RowEnd end;
  end.State = kRowNotSent;
  end.ErrorText = error_text;
  WriteEnd(row_key, end);
}

void SendScope::FinishRowOutcomeUnknown(int64_t row_key, const Json& answer, const std::string& error_text) {
  if (journal_ == nullptr || row_key == 0) return;
  RowEnd end;
  end.State = kRowOutcomeUnknown;
  end.Outcome = kOutcomeUnknown;
  end.Answer = &answer;
  end.ErrorText = error_text;
  WriteEnd(row_key, end);
}

// Returns nothing because the request has already been dealt with; a failure shows up in the next
// BeginRow or in the state the run ends with.
void SendScope::WriteEnd(int64_t row_key, const RowEnd& end) {
  Status written = journal_->writer_.FinishRow(row_key, end, journal_->Now());
  if (written.ok()) return;
  // The end is still on its way to the database; the next row is not begun on a journal that failed.
  LogJournalFailure(written.error());
  stopped_ = true;
  journal_->NoteUnwritable(run_id_);
}

// ---- Journal ----

Journal::Journal(Database* database, Clock clock)
    : store_(database),
      writer_(&store_, IntentFilePath(database->path())),
      clock_(clock ? std::move(clock) : Clock(SystemNow)) {}

Status Journal::StartUp() {
  QV_TRY(store_.CreateJournalTables());
  // Rows a killed process handed over go in before the marking, so only its last row of a run stays sending.
  QV_TRY(writer_.Start());
  QV_TRY(InterruptRunsOfEndedProcesses());
  const int64_t days = QV_TRY_VALUE(store_.RetentionDays());
  // With 30 days kept, the cut-off is now minus 2,592,000,000 ms, which is past 32 bits, hence
  // int64_t throughout.
  const int64_t removed = QV_TRY_VALUE(store_.DeleteRunsStartedBefore(Now() - days * kMillisecondsPerDay));
  if (removed > 0) {
    Log("Journal: removed " + std::to_string(removed) + " run(s) older than " + std::to_string(days) + " days");
  }
  return {};
}

Status Journal::InterruptRunsOfEndedProcesses() {
  // By owner, each looked at when its runs are: a process starting beside this one holds its file before
  // it opens any run, so a run seen here whose file nobody holds is one whose process is gone.
  const std::vector<std::string> owners = QV_TRY_VALUE(store_.RunningRunOwners());
  int64_t interrupted = 0;
  for (const std::string& owner : owners) {
    if (QV_TRY_VALUE(writer_.OwnerRuns(owner))) continue;
    interrupted += QV_TRY_VALUE(store_.InterruptRunningRuns(Now(), owner));
  }
  if (interrupted > 0) Log("Journal: " + std::to_string(interrupted) + " interrupted run(s) found");
  return {};
}

// Takes mutex_ itself, so it must not be called with the lock held. As a set, it holds a run once
// however many of its rows fail.
void Journal::NoteUnwritable(int64_t run_id) {
  std::lock_guard lock(mutex_);
  unwritable_runs_.insert(run_id);
}

// The store is called before the lock is taken, and callers must not hold mutex_. A refused end is
// kept in memory only, and a later one for the same run replaces it.
void Journal::EndRunOrKeep(int64_t run_id, std::string_view state) {
  Status ended = store_.EndRun(run_id, state, Now());
  if (ended.ok()) return;
  LogJournalFailure(ended.error());
  std::lock_guard lock(mutex_);
  kept_ends_[run_id] = std::string(state);
}

void Journal::WriteKeptEnds() {
  std::map<int64_t, std::string> kept;
  {
    std::lock_guard lock(mutex_);
    // Emptied under the lock and written outside it: EndRunOrKeep locks again and puts refused
    // ends back into kept_ends_, so looping over that map directly would deadlock. Each end gets
    // one try per call.
    kept.swap(kept_ends_);
  }
  for (const auto& [run_id, state] : kept) EndRunOrKeep(run_id, state);
}

// The flush covers rows handed over up to this call, so a reader that keeps the reference must
// call again to be sure of later ones.
JournalStore& Journal::store() {
  writer_.Flush();
  return store_;
}

// Rows go first, then the ends of their runs, and the writer stops once both have been tried.
void Journal::Close() {
  writer_.Flush();
  WriteKeptEnds();
  writer_.Stop();
}

// The prefixes keep both kinds apart in one map: data source 42 gives "data source:42". Credential
// and environment are not in the key, so a file noted under one environment also serves a run in
// another.
std::string Journal::WorkbookKey(const SendTarget& target) {
  if (target.CustomFields) return "object:" + target.StandardObject;
  return "data source:" + std::to_string(target.DataSourceID);
}

void Journal::NoteWorkbookFile(const SendTarget& target, const std::string& file_name) {
  std::lock_guard lock(mutex_);
  workbook_files_[WorkbookKey(target)] = file_name;
}

ErrorOr<int64_t> Journal::OpenRun(const RunOpening& opening, const RunCredential& credential) {
  const std::string& kind = opening.Kind;
  if (kind != kRunKindDataSource && kind != kRunKindRoutine && kind != kRunKindCustomFields &&
      kind != kRunKindTestSend) {
    return Error{"OpenRun: unknown kind of run \"" + kind + "\""};
  }
  WriteKeptEnds();
  NewRun run{opening, credential.Name, credential.ColoName, "", writer_.owner()};
  {
    std::lock_guard lock(mutex_);
    SendTarget target{opening.CredentialKey, opening.Environment, IsCustomFieldRun(kind, opening.StandardObject),
                      opening.DataSourceID, opening.DataSourceName, opening.StandardObject};
    if (kind == kRunKindRoutine) {
      std::string files;
      // Fills the copy in run, not the caller's opening. Steps without rows or without a noted
      // file are passed over; two steps read from a.xlsx and b.xlsx give "a.xlsx, b.xlsx", and a
      // file used by both is listed twice.
      for (RunStep& step : run.opening.Steps) {
        target.DataSourceID = step.DataSource;
        auto file = workbook_files_.find(WorkbookKey(target));
        if (file == workbook_files_.end() || step.RowCount == 0) continue;
        step.FileName = file->second;
        files += (files.empty() ? "" : ", ") + file->second;
      }
      run.WorkbookFile = files;
    } else if (auto file = workbook_files_.find(WorkbookKey(target)); file != workbook_files_.end()) {
      run.WorkbookFile = file->second;
    }
  }
  // Inserted before any older run is touched: if this fails, the older run stays open and still
  // takes sends.
  const int64_t id = QV_TRY_VALUE(store_.InsertRun(run, Now()), "OpenRun: ");

  std::vector<int64_t> shadowed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = open_runs_.begin(); it != open_runs_.end();) {
      const RunOpening& older = it->second.opening;
      bool same = older.Kind == kind && older.CredentialKey == opening.CredentialKey &&
                  older.Environment == opening.Environment && older.DataSourceID == opening.DataSourceID &&
                  older.RoutineID == opening.RoutineID && older.StandardObject == opening.StandardObject;
      // Once erased here, the older run takes no new sends, and a page still holding its id gets
      // "is not open" from SetRunStep and CloseRun.
      if (same) {
        shadowed.push_back(it->first);
        it = open_runs_.erase(it);
      } else {
        ++it;
      }
    }
    open_runs_.emplace(id, OpenRunState{opening, 0});
  }
  // Done after the lock is released, since EndRunOrKeep may take it.
  for (int64_t older : shadowed) EndRunOrKeep(older, kRunInterrupted);
  return id;
}

// The order must be that of one of the routine's steps: Matches compares it, and with any other
// value the routine's sends find no match here and open runs of their own.
Status Journal::SetRunStep(int64_t run_id, int64_t step_order) {
  std::lock_guard lock(mutex_);
  auto run = open_runs_.find(run_id);
  if (run == open_runs_.end()) return Error{"SetRunStep: run " + std::to_string(run_id) + " is not open"};
  run->second.current_step = step_order;
  return {};
}

ErrorOr<RunSummary> Journal::CloseRun(int64_t run_id, bool stopped) {
  {
    std::lock_guard lock(mutex_);
    // Erased first, so no further send attaches while the last rows are committed, and a second
    // close of the same run fails.
    if (open_runs_.erase(run_id) == 0) return Error{"CloseRun: run " + std::to_string(run_id) + " is not open"};
    // A run that lost a row's record did not finish, whatever its page saw.
    if (unwritable_runs_.erase(run_id) > 0) stopped = true;
  }
  // The run's last rows are committed before it ends, so its summary has every row's count.
  writer_.Flush();
  WriteKeptEnds();
  const std::string_view state = stopped ? kRunStopped : kRunFinished;
  // Written out instead of calling EndRunOrKeep because the caller needs the error. The run is no
  // longer open even then; its end waits in kept_ends_.
  if (Status ended = store_.EndRun(run_id, state, Now()); !ended.ok()) {
    {
      std::lock_guard lock(mutex_);
      kept_ends_[run_id] = std::string(state);
    }
    return ended.error().Wrap("CloseRun: ");
  }
  return std::move(store_.GetRun(run_id)).Wrapped("CloseRun: ");
}

Status Journal::RecordSkippedRows(int64_t run_id, const std::vector<SkippedRow>& rows) {
  {
    std::lock_guard lock(mutex_);
    if (open_runs_.count(run_id) == 0) {
      return Error{"RecordSkippedRows: run " + std::to_string(run_id) + " is not open"};
    }
  }
  // Stops at the first row the writer refuses; the rows before it have already been handed over.
  for (const SkippedRow& skipped : rows) {
    QV_TRY(writer_.SkipRow(run_id, skipped.Step, skipped.Row, skipped.Reason, Now()), "RecordSkippedRows: ");
  }
  return {};
}

// Reads an entry of open_runs_, so the caller holds mutex_.
bool Journal::Matches(const OpenRunState& run, const SendTarget& target) const {
  const RunOpening& o = run.opening;
  if (o.CredentialKey != target.CredentialKey || o.Environment != target.Environment) return false;
  if (IsCustomFieldRun(o.Kind, o.StandardObject) != target.CustomFields) return false;
  if (target.CustomFields) return o.StandardObject == target.StandardObject;
  if (o.Kind != kRunKindRoutine) return o.DataSourceID == target.DataSourceID;
  for (const RunStep& step : o.Steps) {
    // With step 1 loading source 10 and step 2 loading source 20, both match while current_step is
    // 0; once it is 2, only 20 does.
    if (step.DataSource == target.DataSourceID && (run.current_step == 0 || step.Order == run.current_step)) {
      return true;
    }
  }
  return false;
}

SendScope Journal::Attach(const SendTarget& target, int64_t row_count) {
  SendScope scope;
  {
    std::lock_guard lock(mutex_);
    // The map is sorted by run id, so going backwards meets the highest id first, which is taken
    // as the newest run.
    for (auto it = open_runs_.rbegin(); it != open_runs_.rend(); ++it) {
      if (!Matches(it->second, target)) continue;
      scope.journal_ = this;
      scope.run_id_ = it->first;
      const RunOpening& o = it->second.opening;
      scope.step_ = o.Kind == kRunKindRoutine ? it->second.current_step : 0;
      scope.rule_ = RuleOfRun(o.Kind, o.StandardObject, o.Environment);
      return scope;
    }
  }
  // This run is never put into open_runs_, so no other send can join it and CloseRun does not know
  // it; the scope alone ends it.
  NewRun run;
  run.Owner = writer_.owner();
  run.CredentialName = target.Credential.Name;
  run.ColoName = target.Credential.ColoName;
  RunOpening& o = run.opening;
  o.Kind = target.CustomFields ? kRunKindCustomFields : kRunKindDataSource;
  o.CredentialKey = target.CredentialKey;
  o.Environment = target.Environment;
  // The fields of the other kind are blanked, so the run names either a data source or a standard
  // object, even if the target carries both.
  o.DataSourceID = target.CustomFields ? 0 : target.DataSourceID;
  o.DataSourceName = target.CustomFields ? "" : target.DataSourceName;
  o.StandardObject = target.CustomFields ? target.StandardObject : "";
  o.RowCount = row_count;
  auto id = store_.InsertRun(run, Now());
  if (!id.ok()) {
    LogJournalFailure(id.error());
    return scope;
  }
  scope.journal_ = this;
  scope.run_id_ = *id;
  scope.rule_ = RuleOfRun(target.CustomFields ? kRunKindCustomFields : kRunKindDataSource, target.StandardObject,
                          target.Environment);
  scope.own_run_ = true;
  return scope;
}

// Reached from a destructor, so a failure cannot be returned: EndRunOrKeep logs it and keeps the
// end. Erasing the mark also clears it from the set.
void Journal::EndOwnRun(int64_t run_id, bool stopped) {
  {
    std::lock_guard lock(mutex_);
    if (unwritable_runs_.erase(run_id) > 0) stopped = true;
  }
  EndRunOrKeep(run_id, stopped ? kRunStopped : kRunFinished);
}

}  // namespace qv
