#include "journal/journal_writer.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/log.h"
#include "platform/random_token.h"
#include "records/json_writer.h"

namespace qv {

namespace {

// How long the thread lets records gather before it commits them, unless a reader is waiting (a reader makes
// it commit at once). Part of a batch's cost is paid once however many rows it holds (the transaction, the
// tree pages its rows share): at 20 ms the writer took 15% more of a core during a fast send than at 100 ms,
// a core the send and its TLS want. Longer would save little more and leave CloseRun more rows to wait for.
constexpr auto kBatchDelay = std::chrono::milliseconds(100);
// The database's log is moved into its file (JournalStore::Checkpoint) once no record has come for this long
// (a send is over or paused). Checkpoints in the middle of the journal bench's sends took 2% of their rate.
constexpr auto kIdleBeforeCheckpoint = std::chrono::seconds(1);
// The file is rewritten with only its uncommitted records once it is this large and never empty after a
// batch (a long send with no pause).
constexpr uint64_t kRewriteBytes = 4u << 20;
// What the queue and the batch are sized to at start: a batch of a fast send (some 800 rows of 500 bytes) with
// room to spare. Their pages are written once at start, so a send's first batches take no page faults for
// them on the sending thread; a larger batch still grows them.
constexpr size_t kBatchBytes = 512u << 10;
// After a batch failed (disk full, a read-only or broken disk), how long the thread waits before it tries
// again: long enough not to spin, short enough that rows are in soon after the disk is back.
constexpr auto kRetryDelay = std::chrono::seconds(1);
// Row keys reserved at a time: a reservation is one statement, once per this many rows begun.
constexpr int64_t kKeysReserved = 4096;

// `buffer` empty, with its capacity of at least `bytes` written once.
void Presize(std::string& buffer, size_t bytes) {
  buffer.resize(std::max(bytes, buffer.capacity()));
  buffer.clear();
}

void LogWriterFailure(const Error& error) { Log("Journal: " + error.text); }

// The thread's work can wait; the send the user is watching cannot. A batch that is committed a little later
// costs nobody anything (the rows are on record in the intent file), while the writer taking a core from the
// sending thread or the TLS it waits on slows every row. SCHED_BATCH keeps a wake-up of the writer from
// preempting whatever runs; the niceness gives it a smaller share of a core that both want. When nothing else
// wants the core (the sender waiting on Plex, a reader waiting on Flush) the writer still runs at full speed,
// so it keeps up and a flush does not wait on it. Best effort: a system that refuses leaves it as it was.
void MakeThisThreadBackground() {
  pthread_setname_np(pthread_self(), JournalWriter::kThreadName);
  sched_param param{};
  param.sched_priority = 0;
  (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, std::min(nice + JournalWriter::kThreadNiceness, 19));
}

// Names this process's intent file: its process id (for a person reading the folder) and a random part (so a
// reused id, or one of another container on the same folder, cannot collide).
std::string ProcessTag() { return std::to_string(::getpid()) + "-" + RandomHexToken(4); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The intent files beside `intent_path` (its own name and those of processes), without `except`.
ErrorOr<std::vector<std::string>> IntentFilesBeside(const std::string& intent_path, const std::string& except) {
  const std::string folder = FolderOf(intent_path);
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return Error{"listing " + folder + ": " + std::strerror(errno)};
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != except && IsIntentFileName(intent_path, name)) found.push_back(folder + "/" + name);
  }
  ::closedir(listing);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

JournalWriter::JournalWriter(JournalStore* store, std::string intent_path)
    : store_(store), intent_path_(std::move(intent_path)) {}

JournalWriter::~JournalWriter() { Stop(); }

Status JournalWriter::Start() {
  if (running_) return {};
  // This process's file is locked before anything is replayed, so a process starting beside it sees it runs.
  auto file = std::make_unique<IntentFile>(IntentFileOfProcess(intent_path_, ProcessTag()));
  QV_TRY(file->Open());
  const std::string own = file->path().substr(file->path().rfind('/') + 1);
  auto left = IntentFilesBeside(intent_path_, own);
  Status started = left.ok() ? Status() : left.error();
  for (size_t i = 0; started.ok() && i < left->size(); ++i) {
    auto held = ReplayUnlessHeld((*left)[i]);
    if (!held.ok()) started = held.error();
  }
  auto first = started.ok() ? store_->ReserveRowKeys(kKeysReserved) : ErrorOr<int64_t>(started.error());
  if (!first.ok()) {
    file->Close();
    return first.error().Wrap("replaying the journal's intent file: ");
  }
  std::lock_guard lock(mutex_);
  file_ = std::move(file);
  owner_ = own;
  Presize(queue_, kBatchBytes);
  Presize(batch_, kBatchBytes);
  next_key_ = *first;
  key_limit_ = *first + kKeysReserved - 1;
  stopping_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return {};
}

Status JournalWriter::Replay(std::string_view bytes, const std::string& path) {
  size_t records = 0;
  std::string whole;  // the whole records, in order, without what was skipped between them
  IntentRecordReader reader(bytes);
  IntentRecordReader::Located record;
  while (reader.NextLocated(record)) {
    ++records;
    whole.append(record.bytes);
  }
  for (const SkippedBytes& skipped : reader.skipped()) {
    Log("Journal: skipped " + std::to_string(skipped.length) + " damaged byte(s) at offset " +
        std::to_string(skipped.offset) + " of " + path);
  }
  if (records > 0) {
    QV_TRY(store_->ApplyIntentRecords(whole), "replaying the journal's intent file: ");
    Log("Journal: replayed " + std::to_string(records) + " record(s) of rows handed over");
  }
  // The file is longer than its records: the zeros after them are no record cut short.
  const size_t cut_short = reader.rest().find_last_not_of('\0');
  if (cut_short != std::string_view::npos) {
    Log("Journal: ignored " + std::to_string(cut_short + 1) +
        " byte(s) of a record cut short at the end of the intent file");
  }
  return {};
}

ErrorOr<bool> JournalWriter::ReplayUnlessHeld(const std::string& path) {
  auto opened = OpenIntentFileChecked(path, 0);
  if (!opened.ok()) {
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return false;  // its process ended meanwhile
    return opened.error().Wrap("replaying the journal's intent file: ");
  }
  const int fd = *opened;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    const Error failed{"replaying the journal's intent file: locking " + path + ": " + std::strerror(errno)};
    ::close(fd);
    if (!held) return failed;
    return true;  // a running process writes it
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_nlink == 0) {
    ::close(fd);
    return false;  // replayed and removed by another start-up a moment ago
  }
  auto bytes = ReadWholeFile(fd, path);
  Status replayed = bytes.ok() ? Replay(*bytes, path) : bytes.error().Wrap("replaying the journal's intent file: ");
  // Removed while still locked, so no other start-up replays it after this one.
  if (replayed.ok()) ::unlink(path.c_str());
  ::close(fd);
  QV_TRY(replayed);
  return false;
}

ErrorOr<bool> JournalWriter::OwnerRuns(const std::string& owner) {
  if (owner.empty()) return false;  // a run of an earlier version, which ran alone
  if (owner == owner_) return true;
  if (!IsIntentFileName(intent_path_, owner)) return false;
  return ReplayUnlessHeld(FolderOf(intent_path_) + "/" + owner);
}

void JournalWriter::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  std::lock_guard lock(mutex_);
  running_ = false;
  // The keys not used go back, so a journal used by one process at a time keeps its keys dense.
  Status returned = store_->ReturnRowKeys(next_key_ - 1, key_limit_);
  if (!returned.ok()) LogWriterFailure(returned.error());
  if (retrying_) Log("Journal: rows not yet committed stay in " + file_->path() + " for the next start-up");
  file_->Close();
}

ErrorOr<int64_t> JournalWriter::NextKey() {
  if (next_key_ > key_limit_) {
    const int64_t first = QV_TRY_VALUE(store_->ReserveRowKeys(kKeysReserved));
    next_key_ = first;
    key_limit_ = first + kKeysReserved - 1;
  }
  return next_key_;
}

template <typename Encode>
ErrorOr<int64_t> JournalWriter::Append(std::optional<int64_t> row_key, Encode encode) {
  bool was_empty = false;
  int64_t key = 0;
  Status appended;
  {
    // A begun row takes its key under the lock that orders the file, so keys and records keep one order.
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_) return Error{"the journal writer is not running"};
    if (row_key) {
      key = *row_key;
    } else {
      key = QV_TRY_VALUE(NextKey());
    }
    // Encoded straight onto the queue: no buffer of its own per record.
    const size_t start = queue_.size();
    encode(key, queue_);
    appended = file_->Append(std::string_view(queue_).substr(start));
    if (!appended.ok() && !row_key) {
      queue_.resize(start);
      return appended.error();
    }
    // A row's end that the file could not take is still queued: the row went out and its answer is in, and
    // the database may still take it (only a killed process would lose it now).
    if (!row_key) next_key_ = key + 1;
    was_empty = start == 0;
    ++appended_;
  }
  // The thread sleeps until a first record comes; later ones join its batch without waking it.
  if (was_empty) wake_.notify_one();
  QV_TRY(appended);
  return key;
}

ErrorOr<int64_t> JournalWriter::BeginRow(int64_t run_id, int64_t step, const DataRow& row, const std::string& body,
                                         int64_t sent_at) {
  auto key = Append(std::nullopt, [&](int64_t seq, std::string& out) {
    AppendBeginRecord(out, seq, sent_at, run_id, step, row, body);
  });
  return std::move(key).Wrapped("BeginRow: ");
}

Status JournalWriter::FinishRow(int64_t row_key, const RowEnd& end, int64_t answered_at) {
  // The answer's text is made before the lock is taken, in a buffer each sending thread keeps.
  thread_local JsonBuffer answer_text;
  std::optional<std::string_view> answer;
  if (end.Answer != nullptr && !end.Answer->is_null()) {
    answer_text.Clear();
    AppendFreeFormJson(answer_text, *end.Answer);
    answer = answer_text.view();
  }
  QV_TRY(Append(row_key,
                [&](int64_t seq, std::string& out) {
                  AppendFinishRecord(out, seq, answered_at, end.State, end.Outcome, end.Sent, answer, end.ErrorText);
                }),
         "FinishRow: ");
  return {};
}

ErrorOr<int64_t> JournalWriter::SkipRow(int64_t run_id, int64_t step, const DataRow& row, std::string_view reason,
                                        int64_t at) {
  auto key = Append(std::nullopt, [&](int64_t seq, std::string& out) {
    AppendBeginRecord(out, seq, at, run_id, step, row, "");
    AppendFinishRecord(out, seq, at, kRowSkipped, kOutcomeSkipped, false, std::nullopt, reason);
  });
  return std::move(key).Wrapped("SkipRow: ");
}

void JournalWriter::Flush() {
  std::unique_lock lock(mutex_);
  if (!running_) return;
  const uint64_t wanted = appended_;
  if (done_ >= wanted) return;
  flush_asked_ = true;
  wake_.notify_one();
  committed_.wait(lock, [&] { return done_ >= wanted || !running_; });
}

void JournalWriter::Run() {
  MakeThisThreadBackground();
  std::string& batch = batch_;
  std::unique_lock lock(mutex_);
  const auto work = [&] { return stopping_ || flush_asked_ || !queue_.empty(); };
  bool committed_since_checkpoint = false;
  while (true) {
    if (retrying_) {
      wake_.wait_for(lock, kRetryDelay, [&] { return stopping_ || flush_asked_; });
    } else if (!committed_since_checkpoint) {
      wake_.wait(lock, work);
    } else if (!wake_.wait_for(lock, kIdleBeforeCheckpoint, work)) {
      lock.unlock();
      Status done = store_->Checkpoint();
      if (!done.ok()) LogWriterFailure(done.error());
      committed_since_checkpoint = false;
      lock.lock();
      continue;
    }
    if (!retrying_ && !stopping_ && !flush_asked_) {
      wake_.wait_for(lock, kBatchDelay, [&] { return stopping_ || flush_asked_; });
    }
    flush_asked_ = false;
    if (retrying_) {
      // The failed batch goes again, with what came after it, in the order they were appended.
      batch.append(queue_);
      queue_.clear();
    } else {
      // The two buffers trade places, so neither is allocated again once both have grown to a batch.
      batch.clear();
      batch.swap(queue_);
    }
    const uint64_t batch_end = appended_;
    const bool was_retrying = retrying_;
    lock.unlock();

    bool failed = false;
    if (!batch.empty()) {
      Status applied = store_->ApplyIntentRecords(batch);
      failed = !applied.ok();
      if (failed && !was_retrying) {
        LogWriterFailure(applied.error().Wrap("committing rows handed over (kept, and tried again): "));
      } else if (!failed && was_retrying) {
        Log("Journal: the rows kept after a failed commit are committed");
      }
      committed_since_checkpoint = true;
    }

    lock.lock();
    retrying_ = failed;
    done_ = batch_end;
    TrimIntentFile();
    committed_.notify_all();
    if (stopping_ && queue_.empty()) return;
  }
}

void JournalWriter::TrimIntentFile() {
  if (retrying_) return;  // the file holds what the database does not yet
  Status trimmed;
  if (queue_.empty()) {
    trimmed = file_->Clear();
  } else if (file_->size() >= kRewriteBytes) {
    trimmed = file_->Replace(queue_);
  }
  if (!trimmed.ok()) LogWriterFailure(trimmed.error());
}

}  // namespace qv
