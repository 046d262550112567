#include "journal/journal_intent_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qv {

namespace {

constexpr size_t kHeaderBytes = 8;
// No real record comes near this; a larger length is a torn or foreign header, not a record to wait for.
constexpr uint32_t kMaxPayloadBytes = 1u << 30;

uint32_t Checksum(std::string_view bytes) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

template <typename T>
void Put(std::string& out, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  out.append(raw, sizeof(T));
}

void PutText(std::string& out, std::string_view text) {
  Put(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// Reads a payload front to back; any read past its end marks it bad.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  template <typename T>
  T Get() {
    T value{};
    if (rest_.size() < sizeof(T)) {
      bad_ = true;
      return value;
    }
    std::memcpy(&value, rest_.data(), sizeof(T));
    rest_.remove_prefix(sizeof(T));
    return value;
  }

  std::string Text() {
    auto size = Get<uint32_t>();
    if (bad_ || rest_.size() < size) {
      bad_ = true;
      return {};
    }
    std::string text(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return text;
  }

  // Every byte read, none left over.
  bool whole() const { return !bad_ && rest_.empty(); }

 private:
  std::string_view rest_;
  bool bad_ = false;
};

std::optional<IntentRecord> DecodePayload(std::string_view payload) {
  Reader in(payload);
  IntentRecord record;
  auto kind = in.Get<char>();
  record.seq = in.Get<int64_t>();
  record.at = in.Get<int64_t>();
  if (kind == static_cast<char>(IntentRecord::Kind::kBegin)) {
    record.kind = IntentRecord::Kind::kBegin;
    record.run_id = in.Get<int64_t>();
    record.step = in.Get<int64_t>();
    record.row_id = in.Get<int64_t>();
    record.input_row = in.Text();
    record.body = in.Text();
  } else if (kind == static_cast<char>(IntentRecord::Kind::kFinish)) {
    record.kind = IntentRecord::Kind::kFinish;
    record.state = in.Text();
    record.outcome = in.Text();
    record.sent = in.Get<char>() != 0;
    if (in.Get<char>() != 0) record.answer = in.Text();
    record.error_text = in.Text();
  } else {
    return std::nullopt;
  }
  if (!in.whole()) return std::nullopt;
  return record;
}

Error SystemError(std::string_view what, const std::string& path) {
  return Error{std::string(what) + " " + path + ": " + std::strerror(errno)};
}

// Writes all of `bytes` at the end of `fd`, going on after a short write.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

int OpenForAppend(const std::string& path, int extra_flags) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | extra_flags, S_IRUSR | S_IWUSR);
}

}  // namespace

std::string EncodeIntentRecord(const IntentRecord& record) {
  std::string payload;
  payload.reserve(64 + record.input_row.size() + record.body.size() + record.answer.value_or("").size() +
                  record.error_text.size());
  Put(payload, static_cast<char>(record.kind));
  Put(payload, record.seq);
  Put(payload, record.at);
  if (record.kind == IntentRecord::Kind::kBegin) {
    Put(payload, record.run_id);
    Put(payload, record.step);
    Put(payload, record.row_id);
    PutText(payload, record.input_row);
    PutText(payload, record.body);
  } else {
    PutText(payload, record.state);
    PutText(payload, record.outcome);
    Put(payload, static_cast<char>(record.sent ? 1 : 0));
    Put(payload, static_cast<char>(record.answer ? 1 : 0));
    if (record.answer) PutText(payload, *record.answer);
    PutText(payload, record.error_text);
  }
  std::string out;
  out.reserve(kHeaderBytes + payload.size());
  Put(out, static_cast<uint32_t>(payload.size()));
  Put(out, Checksum(payload));
  out.append(payload);
  return out;
}

IntentRecords DecodeIntentRecords(std::string_view bytes) {
  IntentRecords read;
  while (!bytes.empty()) {
    if (bytes.size() < kHeaderBytes) break;
    uint32_t size = 0;
    uint32_t checksum = 0;
    std::memcpy(&size, bytes.data(), 4);
    std::memcpy(&checksum, bytes.data() + 4, 4);
    if (size > kMaxPayloadBytes || bytes.size() - kHeaderBytes < size) break;
    std::string_view payload = bytes.substr(kHeaderBytes, size);
    if (Checksum(payload) != checksum) break;
    std::optional<IntentRecord> record = DecodePayload(payload);
    if (!record) break;
    read.records.push_back(std::move(*record));
    bytes.remove_prefix(kHeaderBytes + size);
  }
  read.ignored_bytes = bytes.size();
  return read;
}

std::string IntentFilePath(const std::string& database_path) {
  constexpr std::string_view kDatabaseSuffix = ".db";
  std::string_view path = database_path;
  if (path.size() > kDatabaseSuffix.size() && path.substr(path.size() - kDatabaseSuffix.size()) == kDatabaseSuffix) {
    path.remove_suffix(kDatabaseSuffix.size());
  }
  return std::string(path) + ".pending";
}

IntentFile::~IntentFile() {
  if (fd_ >= 0) ::close(fd_);
}

ErrorOr<IntentRecords> IntentFile::ReadAll() const {
  std::ifstream file(path_, std::ios::binary);
  if (!file) {
    if (::access(path_.c_str(), F_OK) != 0 && errno == ENOENT) return IntentRecords{};
    return SystemError("reading", path_);
  }
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return SystemError("reading", path_);
  return DecodeIntentRecords(bytes);
}

Status IntentFile::Open() {
  if (fd_ >= 0) return {};
  fd_ = OpenForAppend(path_, 0);
  if (fd_ < 0) return SystemError("opening", path_);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return SystemError("reading the size of", path_);
  size_ = static_cast<uint64_t>(info.st_size);
  return {};
}

Status IntentFile::Append(std::string_view records) {
  if (fd_ < 0) return Error{"appending to " + path_ + ": the file is not open"};
  if (WriteAll(fd_, records)) {
    size_ += records.size();
    return {};
  }
  Error failed = SystemError("appending to", path_);
  // A record cut short would hide every record after it from the next start-up.
  if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
    return failed.Wrap("(and cutting back failed) ");
  }
  return failed;
}

Status IntentFile::Clear() {
  if (fd_ < 0 || size_ == 0) return {};
  if (::ftruncate(fd_, 0) != 0) return SystemError("emptying", path_);
  size_ = 0;
  return {};
}

Status IntentFile::Replace(std::string_view records) {
  if (fd_ < 0) return Error{"replacing " + path_ + ": the file is not open"};
  const std::string fresh_path = path_ + ".new";
  int fresh = OpenForAppend(fresh_path, O_TRUNC);
  if (fresh < 0) return SystemError("creating", fresh_path);
  if (!WriteAll(fresh, records) || ::rename(fresh_path.c_str(), path_.c_str()) != 0) {
    Error failed = SystemError("replacing", path_);
    ::close(fresh);
    ::unlink(fresh_path.c_str());
    return failed;
  }
  ::close(fd_);
  fd_ = fresh;
  size_ = records.size();
  return {};
}

void IntentFile::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (size_ == 0) ::unlink(path_.c_str());
}

}  // namespace qv
