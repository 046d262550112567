#include "journal/journal_writer.h"

#include <chrono>
#include <utility>

#include "journal/journal_records_json.h"
#include "platform/log.h"
#include "records/datasource_json.h"

namespace qv {

namespace {

// How long the thread lets records gather before it commits them, unless a reader is waiting: long enough
// that a batch holds hundreds of rows during a send, short enough that little waits in memory.
constexpr auto kBatchDelay = std::chrono::milliseconds(50);
// The file is rewritten with only its uncommitted records once it is this large and never empty after a
// batch (a long send with no pause).
constexpr uint64_t kRewriteBytes = 4u << 20;

void LogWriterFailure(const Error& error) { Log("Journal: " + error.text); }

}  // namespace

JournalWriter::JournalWriter(JournalStore* store, std::string intent_path)
    : store_(store), file_(std::move(intent_path)) {}

JournalWriter::~JournalWriter() { Stop(); }

Status JournalWriter::Start() {
  if (running_) return {};
  auto left = file_.ReadAll();
  if (!left.ok()) return left.error().Wrap("replaying the journal's intent file: ");
  if (!left->records.empty()) {
    QV_TRY(store_->ApplyIntentRecords(left->records), "replaying the journal's intent file: ");
    Log("Journal: replayed " + std::to_string(left->records.size()) + " record(s) of rows handed over");
  }
  if (left->ignored_bytes > 0) {
    Log("Journal: ignored " + std::to_string(left->ignored_bytes) +
        " byte(s) of a record cut short at the end of the intent file");
  }
  auto last = store_->LastRowKey();
  if (!last.ok()) return last.error().Wrap("replaying the journal's intent file: ");
  QV_TRY(file_.Open());
  QV_TRY(file_.Clear());
  std::lock_guard lock(mutex_);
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

ErrorOr<int64_t> JournalWriter::Append(IntentRecord record) {
  bool was_empty = false;
  {
    // A begun row takes its key under the lock that orders the file, so keys and records keep one order.
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_) return Error{"the journal writer is not running"};
    const bool begin = record.kind == IntentRecord::Kind::kBegin;
    if (begin) record.seq = last_key_ + 1;
    std::string encoded = EncodeIntentRecord(record);
    QV_TRY(file_.Append(encoded));
    if (begin) ++last_key_;
    was_empty = queue_.empty();
    queue_.push_back(std::move(encoded));
    ++appended_;
  }
  // The thread sleeps until a first record comes; later ones join its batch without waking it.
  if (was_empty) wake_.notify_one();
  return record.seq;
}

ErrorOr<int64_t> JournalWriter::BeginRow(int64_t run_id, int64_t step, const DataRow& row, const std::string& body,
                                         int64_t sent_at) {
  IntentRecord record;
  record.kind = IntentRecord::Kind::kBegin;
  record.at = sent_at;
  record.run_id = run_id;
  record.step = step;
  record.row_id = row.RowID;
  record.input_row = EncodeValue(row).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  record.body = body;
  return std::move(Append(std::move(record))).Wrapped("BeginRow: ");
}

Status JournalWriter::FinishRow(int64_t row_key, const RowEnd& end, int64_t answered_at) {
  IntentRecord record;
  record.kind = IntentRecord::Kind::kFinish;
  record.seq = row_key;
  record.at = answered_at;
  record.state = end.State;
  record.outcome = end.Outcome;
  record.sent = end.Sent;
  if (!end.Answer.is_null()) record.answer = end.Answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  record.error_text = end.ErrorText;
  auto appended = Append(std::move(record));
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
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || flush_asked_ || !queue_.empty(); });
    if (!stopping_ && !flush_asked_) {
      wake_.wait_for(lock, kBatchDelay, [&] { return stopping_ || flush_asked_; });
    }
    flush_asked_ = false;
    std::vector<std::string> batch = std::move(queue_);
    queue_.clear();
    const uint64_t batch_end = appended_;
    lock.unlock();

    if (!batch.empty()) {
      std::vector<IntentRecord> records;
      records.reserve(batch.size());
      for (const std::string& encoded : batch) {
        IntentRecords decoded = DecodeIntentRecords(encoded);
        for (IntentRecord& record : decoded.records) records.push_back(std::move(record));
      }
      Status applied = store_->ApplyIntentRecords(records);
      if (!applied.ok()) {
        LogWriterFailure(applied.error().Wrap("committing rows handed over (kept in the intent file): "));
        lock.lock();
        keep_file_ = true;
        lock.unlock();
      }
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
    std::string uncommitted;
    for (const std::string& record : queue_) uncommitted += record;
    trimmed = file_.Replace(uncommitted);
  }
  if (!trimmed.ok()) LogWriterFailure(trimmed.error());
}

}  // namespace qv
