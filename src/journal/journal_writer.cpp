#include "journal/journal_writer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/log.h"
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

}  // namespace

JournalWriter::JournalWriter(JournalStore* store, std::string intent_path)
    : store_(store), file_(std::move(intent_path)) {}

JournalWriter::~JournalWriter() { Stop(); }

Status JournalWriter::Start() {
  if (running_) return {};
  auto left = file_.ReadBytes();
  if (!left.ok()) return left.error().Wrap("replaying the journal's intent file: ");
  // Only the whole records before the first one cut short or damaged are replayed.
  size_t records = 0;
  IntentRecordReader reader(*left);
  IntentRecord record;
  while (reader.Next(record)) ++records;
  const std::string_view whole = std::string_view(*left).substr(0, left->size() - reader.rest().size());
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
  auto last = store_->LastRowKey();
  if (!last.ok()) return last.error().Wrap("replaying the journal's intent file: ");
  QV_TRY(file_.Open());
  QV_TRY(file_.Clear());
  std::lock_guard lock(mutex_);
  Presize(queue_, kBatchBytes);
  Presize(batch_, kBatchBytes);
  last_key_ = *last;
  stopping_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return {};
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
  file_.Close();
}

template <typename Encode>
ErrorOr<int64_t> JournalWriter::Append(std::optional<int64_t> row_key, Encode encode) {
  bool was_empty = false;
  int64_t key = 0;
  {
    // A begun row takes its key under the lock that orders the file, so keys and records keep one order.
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_) return Error{"the journal writer is not running"};
    key = row_key.value_or(last_key_ + 1);
    // Encoded straight onto the queue: no buffer of its own per record.
    const size_t start = queue_.size();
    encode(key, queue_);
    Status appended = file_.Append(std::string_view(queue_).substr(start));
    if (!appended.ok()) {
      queue_.resize(start);
      return appended.error();
    }
    if (!row_key) last_key_ = key;
    was_empty = start == 0;
    ++appended_;
  }
  // The thread sleeps until a first record comes; later ones join its batch without waking it.
  if (was_empty) wake_.notify_one();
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
  auto appended = Append(row_key, [&](int64_t seq, std::string& out) {
    AppendFinishRecord(out, seq, answered_at, end.State, end.Outcome, end.Sent, answer, end.ErrorText);
  });
  if (!appended.ok()) return appended.error().Wrap("FinishRow: ");
  return {};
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
    if (!committed_since_checkpoint) {
      wake_.wait(lock, work);
    } else if (!wake_.wait_for(lock, kIdleBeforeCheckpoint, work)) {
      lock.unlock();
      Status done = store_->Checkpoint();
      if (!done.ok()) LogWriterFailure(done.error());
      committed_since_checkpoint = false;
      lock.lock();
      continue;
    }
    if (!stopping_ && !flush_asked_) {
      wake_.wait_for(lock, kBatchDelay, [&] { return stopping_ || flush_asked_; });
    }
    flush_asked_ = false;
    // The two buffers trade places, so neither is allocated again once both have grown to a batch.
    batch.clear();
    batch.swap(queue_);
    const uint64_t batch_end = appended_;
    lock.unlock();

    if (!batch.empty()) {
      Status applied = store_->ApplyIntentRecords(batch);
      if (!applied.ok()) {
        LogWriterFailure(applied.error().Wrap("committing rows handed over (kept in the intent file): "));
        lock.lock();
        keep_file_ = true;
        lock.unlock();
      }
      committed_since_checkpoint = true;
    }

    lock.lock();
    done_ = batch_end;
    TrimIntentFile();
    committed_.notify_all();
    if (stopping_ && queue_.empty()) return;
  }
}

void JournalWriter::TrimIntentFile() {
  if (keep_file_) return;
  Status trimmed;
  if (queue_.empty()) {
    trimmed = file_.Clear();
  } else if (file_.size() >= kRewriteBytes) {
    trimmed = file_.Replace(queue_);
  }
  if (!trimmed.ok()) LogWriterFailure(trimmed.error());
}

}  // namespace qv
