// Journal: every send on record, grouped into runs, so that after a crash the user knows which rows reached
// Plex, and after leaving a page its results can be read back.
//
// How sends are grouped into runs
// -------------------------------
// The send methods keep their arguments, so a send cannot name its run. Instead a page brackets its sends:
//
//   OpenRun(opening, credential) -> run id; the run is "running" and open for sends
//   SetRunStep(run id, order)      routines only: the step whose rows follow
//   SendTransactionTo... / SendCustomFieldChunkTo...   (as many as the page sends)
//   CloseRun(run id, stopped)   -> the run "finished" or "stopped"
//
// A send attaches to the newest open run that matches it: the same credential key and environment and,
// for data-source sends, the run's data source (for a routine, the current step's data source); for
// custom-field sends, the run's standard object. A send that matches no open run (a script calling a send
// method alone) is a run of its own, opened before its first row and finished when the call returns.
// Opening a run ends, as "interrupted", an older open run that the new one would shadow (a page that was
// reloaded mid-send never closes its run).
//
// Rows: each row is on record "sending" before its request leaves and finished with its state, outcome (by
// the page's rule, outcome.h) and answer when the answer is in. On record means appended to the writer's
// intent file (journal_writer.h): the send path never waits for the database, and the writer commits the
// rows in batches. A run's rows may be in flight side by side (a page sending over several lanes, each row
// its own call), so after a crash as many rows of a run as were in flight are left "sending"; start-up first
// commits what the intent file holds, then turns each of those rows into "outcome unknown" and the run into
// "interrupted".
//
// Rows a page leaves out of its send (template rows, rows with errors the user skips) go on record "skipped"
// with their reason (RecordSkippedRows), each as one record begun and ended at once: counted apart from the
// rows sent, listed by the history, never sent by a resume.
//
// Readers go through store(), which first waits until every row handed over is committed: the history's
// lists, an open run read while it is sent, and CloseRun's summary all count every row sent before them.
//
// The journal never holds a password, API key or authorization header: runs keep the credential's key,
// name and colo only (handed in by whoever opens the run: the journal reads no credential store), rows keep
// the row, the request body and Plex's answer.
//
// Several processes may use one journal at once: each writes its own intent file and owns the runs it opens,
// and a start-up interrupts only the runs of processes that are gone.
//
// No row leaves without its record: when a row cannot be put on record (disk full, I/O error, read-only),
// BeginRow refuses it with JournalUnwritable's text, the caller sends nothing more, and the run ends
// "stopped" (as soon as the database can be written again, when it cannot at once). Rows already answered
// stay on record.
//
// Threads: any; the open runs are kept under one lock, the rows go through the writer, the database is the
// store's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records/journal_records.h"
#include "journal/journal_store.h"
#include "journal/journal_writer.h"
#include "journal/outcome.h"
#include "platform/error_or.h"

namespace qv {

// The name and colo of a run's credential as the caller read them from the credential store when the run
// opened; both empty for a credential deleted meanwhile.
struct RunCredential {
  std::string Name;
  std::string ColoName;
};

// The part of a stored credential that a run keeps.
inline RunCredential RunCredentialOf(const Credentails& stored) { return {stored.Name, stored.ColoName}; }

// What one send call names: its credential and environment, and what it loads.
struct SendTarget {
  int64_t CredentialKey = 0;
  qv::Environment Environment = qv::Environment::kTest;
  bool CustomFields = false;
  int64_t DataSourceID = 0;
  std::string DataSourceName;
  std::string StandardObject;
  RunCredential Credential;  // names the run of its own a send opens when no open run matches it
};

class Journal;

// The text a send fails with when its row cannot be put on record: the cause, then this.
std::string JournalUnwritable(const std::string& cause);

// The journal as one send call writes into it. Moved, not copied; a default one (or one whose journal
// failed to open a run) records nothing. Ends its own run, if it opened one, when it goes away.
class SendScope {
 public:
  SendScope() = default;
  SendScope(SendScope&& other) noexcept;
  SendScope& operator=(SendScope&&) = delete;
  ~SendScope();

  // Writes the row "sending"; returns its key (0 when the scope records nothing). Fails with
  // JournalUnwritable's text when the row cannot be put on record: the caller must not send it, nor any
  // row after it, and the run ends "stopped".
  ErrorOr<int64_t> BeginRow(const DataRow& row, const std::string& body);
  // The row's answer is in: whether the send call succeeded, the answer it returned (null for none) and
  // the error that ended it ("" when none). A failed send without an answer is "not sent".
  void FinishRow(int64_t row_key, bool sent, const Json& answer, const std::string& error_text);
  // Nothing came back for the row (the credential could not be read): "not sent", not counted.
  void FinishRowNotSent(int64_t row_key, const std::string& error_text);
  // The request may have reached Plex and no answer says what became of it (a time-out, a connection lost
  // after the request went out, a 5xx): "outcome unknown", counted as unknown, never an error.
  void FinishRowOutcomeUnknown(int64_t row_key, const Json& answer, const std::string& error_text);
  // A run of its own ends "stopped" instead of "finished".
  void MarkStopped() { stopped_ = true; }

 private:
  friend class Journal;
  // Hands the row's end to the writer; a failure keeps the run from sending more.
  void WriteEnd(int64_t row_key, const RowEnd& end);

  Journal* journal_ = nullptr;
  int64_t run_id_ = 0;
  int64_t step_ = 0;
  OutcomeRule rule_ = OutcomeRule::kTest;
  bool own_run_ = false;
  bool stopped_ = false;
};

class Journal {
 public:
  using Clock = std::function<int64_t()>;  // milliseconds since 1970 UTC

  // Borrows the database, which must outlive the journal.
  explicit Journal(Database* database, Clock clock = {});

  // At start-up: the tables, then the rows a previous process left in the intent file, then running runs
  // made interrupted, then runs older than the retention removed. Logs only what it found to mend or
  // remove, so a clean start-up logs exactly as before.
  Status StartUp();
  // Commits the rows handed over and stops the writer, before the database closes. Sends after it are not
  // journaled. Also done when the journal goes away.
  void Close();

  ErrorOr<int64_t> OpenRun(const RunOpening& opening, const RunCredential& credential);
  Status SetRunStep(int64_t run_id, int64_t step_order);
  ErrorOr<RunSummary> CloseRun(int64_t run_id, bool stopped);
  // Puts on record the rows the open run `run_id` leaves out, each "skipped" with its reason: never sent,
  // never resumed, counted apart, listed by the history.
  Status RecordSkippedRows(int64_t run_id, const std::vector<SkippedRow>& rows);

  // The send's run (opening one of its own when none matches); `row_count` is the rows the call holds.
  SendScope Attach(const SendTarget& target, int64_t row_count);

  // The file a workbook of this data source (or standard object) was last read from, for the next run.
  void NoteWorkbookFile(const SendTarget& target, const std::string& file_name);

  // This process's intent file, where its rows are on record until committed.
  std::string IntentFileInUse() const { return writer_.intent_file_path(); }

  // The store, once every row handed over before the call is committed: what readers read through.
  JournalStore& store();
  int64_t Now() const { return clock_(); }

 private:
  friend class SendScope;
  struct OpenRunState {
    RunOpening opening;
    int64_t current_step = 0;  // the routine step whose rows are being sent; 0 before the first
  };

  bool Matches(const OpenRunState& run, const SendTarget& target) const;
  static std::string WorkbookKey(const SendTarget& target);
  void EndOwnRun(int64_t run_id, bool stopped);
  // A row of `run_id` could not be put on record: the run ends "stopped" whatever its page says.
  void NoteUnwritable(int64_t run_id);
  // Ends `run_id` with `state`, or keeps the end to write once the database takes it again.
  void EndRunOrKeep(int64_t run_id, std::string_view state);
  // Writes the ends kept so far; those the database still refuses stay kept.
  void WriteKeptEnds();
  // Interrupts the running runs whose process is gone.
  Status InterruptRunsOfEndedProcesses();

  JournalStore store_;
  JournalWriter writer_;  // after the store: it stops (and commits) before the store goes
  Clock clock_;
  std::mutex mutex_;
  std::map<int64_t, OpenRunState> open_runs_;
  std::map<std::string, std::string> workbook_files_;
  std::set<int64_t> unwritable_runs_;           // runs a row of which could not be put on record
  std::map<int64_t, std::string> kept_ends_;  // run -> the state it ends with, once the database takes it
};

}  // namespace qv
