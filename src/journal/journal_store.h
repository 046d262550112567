// JournalStore: the tables of the load journal, JournalRuns and JournalRows (and JournalSettings for its
// one setting), in a database file of their own beside the main one.
//
// Why a file of its own: the journal commits often (a run opened or ended, a batch of rows), and the main
// database keeps SQLite's default rollback journal with full synchronisation, where each commit waits for
// the disk several times. The journal file uses the write-ahead log with normal synchronisation: a commit is
// an append to the log without waiting for the disk, and a killed process loses nothing that was committed
// (only a power cut can lose the last commits, never corrupt the file). The main file's tables keep their
// behaviour unchanged. The log is moved into the file (a checkpoint) by the journal writer when sends pause
// (Checkpoint), so that the copying and the waits for the disk it brings do not fall in the middle of a
// send; a connection does it by itself only once the log holds 16 MB (SQLite's default is 4 MB), which a
// send that never pauses, a bulk deletion or a large import still reaches.
//
// Rows do not come here one by one: the send path hands them to the journal writer (journal_writer.h), whose
// intent file holds them until ApplyIntentRecords commits them in batches under the keys the writer gave.
// A run's counts change within the transaction that writes a row's end, so a listed run's counts always
// match its rows. The reads here see what is committed; the journal (journal.h) makes its readers
// wait for the writer first.
//
// Threads: any; every operation is one statement or one transaction on the shared pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal_intent_file.h"
#include "records/journal_records.h"
#include "platform/error_or.h"
#include "store/database.h"

namespace qv {

// A run as the journal opens it: what the page said, and what the back end adds (the credential's name and
// colo as they are now, the workbook's file name).
struct NewRun {
  RunOpening opening;
  std::string CredentialName;
  std::string ColoName;
  std::string WorkbookFile;
  std::string Owner;  // the intent file's name of the process that opens it
};

// How a row ended: its state (answered or not sent), its outcome ("" when not counted), the send's sent
// flag and answer (the caller's; none when null or a JSON null), and the error text when there is one.
struct RowEnd {
  std::string_view State;
  std::string_view Outcome;
  bool Sent = false;
  const Json* Answer = nullptr;
  std::string_view ErrorText;
};

// Makes the journal's database file at `path` (created empty when missing) and its write-ahead log and
// shared-memory files, where they exist, readable and writable by this user only: they hold the rows'
// business data. SQLite gives the files it makes later the database file's mode. Call before the database
// is opened.
Status RestrictJournalFiles(const std::string& path);

class JournalStore {
 public:
  static constexpr int64_t kDefaultRetentionDays = 90;
  // The pragmas of every connection to the journal file.
  static constexpr const char* kConnectionSetup =
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=4000;";

  explicit JournalStore(Database* database) : database_(database) {}

  // Creates the tables and indexes when missing; running it again changes nothing.
  Status CreateJournalTables();

  ErrorOr<int64_t> InsertRun(const NewRun& run, int64_t started_at);
  // Ends a running run with `state` (finished or stopped); a run no longer running is left as it is.
  Status EndRun(int64_t run_id, std::string_view state, int64_t ended_at);

  // Writes the records of rows begun and finished (whole records in the intent file's form, as
  // IntentRecordReader reads them), in their order, in one transaction. Safe to repeat: a begun row is
  // inserted only when its key is not there yet and its run is, and a row's end is written (and counted in
  // its run) only while the row is still "sending".
  Status ApplyIntentRecords(std::string_view encoded);
  // The highest row key ever given (rows since deleted and keys reserved included); 0 for none.
  ErrorOr<int64_t> LastRowKey();
  // Reserves `count` row keys for this process alone; returns the first. Processes on one journal each
  // hand out keys from ranges of their own.
  ErrorOr<int64_t> ReserveRowKeys(int64_t count);
  // Gives back the keys after `last_used` of the range ending at `last_reserved`, when no process reserved
  // any after it.
  Status ReturnRowKeys(int64_t last_used, int64_t last_reserved);
  // Moves what the write-ahead log holds into the file, as far as no reader still needs it; never waits for
  // a reader or writer.
  Status Checkpoint();

  // The owners of running runs, each once.
  ErrorOr<std::vector<std::string>> RunningRunOwners();
  // After a crash of the process `owner`: its running runs become interrupted and their sending rows
  // "outcome unknown" (counted as unknown). Returns how many runs were interrupted.
  ErrorOr<int64_t> InterruptRunningRuns(int64_t now, const std::string& owner);
  // Removes the runs started before `cutoff`, with their rows; returns how many.
  ErrorOr<int64_t> DeleteRunsStartedBefore(int64_t cutoff);
  Status DeleteRun(int64_t run_id);

  // Newest first. Name matches the data source, routine or standard object name (contains, any case).
  ErrorOr<std::vector<RunSummary>> ListRuns(const RunFilter& filter);
  // "no run <id>" when there is none.
  ErrorOr<RunSummary> GetRun(int64_t run_id);
  // The rows of a run written after `after_seq` (0 for all), in writing order.
  ErrorOr<std::vector<RunRow>> GetRunRows(int64_t run_id, int64_t after_seq);

  ErrorOr<int64_t> RetentionDays();
  Status SetRetentionDays(int64_t days);

 private:
  Database* database_ = nullptr;
};

}  // namespace qv
