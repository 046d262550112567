// JournalWriter: takes the journal's rows off the send path. A send hands each row over twice (begun, then
// finished); each hand-over is one record appended to the intent file (journal_intent_file.h), which is what
// survives a killed process, and queued in memory. A thread of the writer's own moves the queued records into
// the database, one transaction per batch, and empties the intent file once every record appended so far is
// committed (or, while sends keep it from ever being empty, rewrites it with only the records not yet
// committed once it has grown large).
//
// Several processes may write one journal at once (the window, the headless host, a command-line loader):
// each appends to an intent file of its own, locked while it runs (journal_intent_file.h). Start-up
// replays the files whose owner is gone (and the one file of earlier versions), and leaves alone those a
// running process holds. Replay is safe to repeat: a begun row is inserted under its own key only when that
// key is not there yet (and its run still is), and a finish changes a row only while it is still "sending".
//
// Readers see every row handed over before they read by calling Flush(), which waits until the thread has
// committed what was queued when it was called.
//
// Row keys (JournalRows.seq) are handed out here, in the order the records are appended, so a row has its key
// before it reaches the database, and keys keep the writing order the history reads by. Each process takes
// its keys from ranges it reserves in the database (JournalStore::ReserveRowKeys), so two processes never
// give the same key, and a run's rows (all sent by one process) keep their order.
//
// Failures: a row that cannot be begun (its record cannot be appended: disk full, I/O error) is refused,
// and the caller must not send it. A row's end that cannot be appended is still queued for the database,
// and refused too, so the caller sends nothing more. A batch that cannot be committed is logged and kept:
// it is tried again (with what came after it) until it goes in, and its records stay in the intent file
// until then.
//
// Threads: any thread may hand rows over and flush; one lock covers the append and the queue, so the file
// holds the records in key order.
// The writer's own thread runs as background work (SCHED_BATCH, nicer than the thread that started it): it
// never preempts a send, and takes a busy core's time only when nothing else wants it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal_intent_file.h"
#include "journal/journal_store.h"
#include "platform/error_or.h"

namespace qv {

class JournalWriter {
 public:
  // The thread's name (as ps and a debugger show it), and how much nicer than its starter it runs.
  static constexpr const char* kThreadName = "qv-journal";
  static constexpr int kThreadNiceness = 10;

  // Borrows `store`, which must outlive the writer; `intent_path` is the intent file's (IntentFilePath).
  JournalWriter(JournalStore* store, std::string intent_path);
  // Commits what is queued and stops the thread.
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Opens this process's intent file, replays the intent files left by processes that are gone into the
  // database, and starts the thread. Logs only what it replayed, skipped or ignored. The tables must exist.
  Status Start();
  // The name of this process's intent file: what the runs it opens are owned by. "" before Start.
  const std::string& owner() const { return owner_; }
  // This process's intent file ("" before Start).
  std::string intent_file_path() const { return file_ ? file_->path() : std::string(); }
  // Whether the process that owns `owner` (an intent file's name) still runs. A file nobody holds is
  // replayed first; a missing one is a process that ended.
  ErrorOr<bool> OwnerRuns(const std::string& owner);
  // Commits what is queued, stops the thread and closes the intent file (removing it when empty). Rows
  // handed over afterwards are not journaled.
  void Stop();

  // The row "sending"; returns its key, or the error that kept it off the record.
  ErrorOr<int64_t> BeginRow(int64_t run_id, int64_t step, const DataRow& row, const std::string& body,
                            int64_t sent_at);
  Status FinishRow(int64_t row_key, const RowEnd& end, int64_t answered_at);
  // A row left out of a send: begun and ended "skipped" (outcome skipped, `reason` as its error text) in one
  // append, so that no start-up finds it half written and takes it for a row in flight. Returns its key.
  ErrorOr<int64_t> SkipRow(int64_t run_id, int64_t step, const DataRow& row, std::string_view reason, int64_t at);

  // Returns once every row handed over before the call is committed (or its batch failed and was logged).
  void Flush();

 private:
  // Appends and queues the record that `encode(key, out)` writes: for a begun row (no `row_key`) under the
  // next key. Returns the row's key.
  template <typename Encode>
  ErrorOr<int64_t> Append(std::optional<int64_t> row_key, Encode encode);
  void Run();
  // Under the lock, after a batch: empties or rewrites the intent file.
  void TrimIntentFile();
  // Replays and removes the intent file at `path` when no running process holds it. Whether one does.
  ErrorOr<bool> ReplayUnlessHeld(const std::string& path);
  // Replays `bytes`, read from the intent file at `path`, logging what it skipped.
  Status Replay(std::string_view bytes, const std::string& path);
  // Under the lock: a key for a row begun, reserving a new range when the last one is used up.
  ErrorOr<int64_t> NextKey();

  JournalStore* store_;
  std::string intent_path_;  // of earlier versions; this process's own sits beside it
  std::unique_ptr<IntentFile> file_;
  std::string owner_;
  std::mutex mutex_;
  std::condition_variable wake_;       // the thread: records queued, a flush asked for, or stop
  std::condition_variable committed_;  // flushers: a batch is done
  std::string queue_;                  // encoded records appended and not yet taken by the thread
  std::string batch_;                  // the thread's own: the records it is committing
  uint64_t appended_ = 0;              // records appended since start
  uint64_t done_ = 0;                  // of those, records whose batch is done
  int64_t next_key_ = 1;  // the keys from here to key_limit_ are reserved for this process
  int64_t key_limit_ = 0;
  bool flush_asked_ = false;
  bool stopping_ = false;
  bool running_ = false;
  bool retrying_ = false;  // the last batch failed: it is kept, and tried again, with its records in the file
  std::thread thread_;
};

}  // namespace qv
