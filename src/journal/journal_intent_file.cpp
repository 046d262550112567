#include "journal/journal_intent_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/write_all.h"

namespace qv {

namespace {

constexpr size_t kHeaderBytes = 8;
// No real record comes near this; a larger length is a torn or foreign header, not a record to wait for.
constexpr uint32_t kMaxPayloadBytes = 1u << 30;

// Eight bytes at a step: the checksum is taken twice per record (appending, committing) on every row sent,
// and FNV-1a's byte-at-a-time chain cost more than the rest of the record's encoding. It only has to tell a
// whole record from one cut short or overwritten, not resist anyone.
uint32_t Checksum(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325u ^ bytes.size();
  const char* at = bytes.data();
  size_t left = bytes.size();
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word = 0;
    std::memcpy(&word, at, 8);
    hash = (hash ^ word) * 0x100000001b3u;
    hash ^= hash >> 29;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, at, left);
  hash = (hash ^ tail) * 0x100000001b3u;
  hash ^= hash >> 32;
  return static_cast<uint32_t>(hash);
}

// The checksum of files written before the one above: a file left by a killed process of that version is
// still replayed.
uint32_t LegacyChecksum(std::string_view bytes) {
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

void PutFields(std::string& out, const std::vector<DatasourceField>& fields) {
  Put(out, static_cast<uint32_t>(fields.size()));
  for (const DatasourceField& field : fields) {
    Put(out, field.ColumnNumber);
    PutText(out, field.FieldName);
    PutText(out, field.FieldType);
    Put(out, static_cast<char>((field.FieldRequirement ? 1 : 0) | (field.FieldNullable ? 2 : 0)));
    PutText(out, field.FieldValue);
  }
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

  // Into `text`, whose storage is reused.
  void Text(std::string& text) {
    auto size = Get<uint32_t>();
    if (bad_ || rest_.size() < size) {
      bad_ = true;
      text.clear();
      return;
    }
    text.assign(rest_.data(), size);
    rest_.remove_prefix(size);
  }

  // Into `fields`, reusing the storage of those already there.
  void Fields(std::vector<DatasourceField>& fields) {
    auto count = Get<uint32_t>();
    // Each field takes at least 21 bytes: a count beyond what is left is damage, not a reason to allocate.
    if (bad_ || count > rest_.size() / 21) {
      bad_ = true;
      fields.clear();
      return;
    }
    fields.resize(count);
    for (DatasourceField& field : fields) {
      field.ColumnNumber = Get<int64_t>();
      Text(field.FieldName);
      Text(field.FieldType);
      auto flags = Get<char>();
      field.FieldRequirement = (flags & 1) != 0;
      field.FieldNullable = (flags & 2) != 0;
      Text(field.FieldValue);
    }
  }

  // Every byte read, none left over.
  bool whole() const { return !bad_ && rest_.empty(); }

 private:
  std::string_view rest_;
  bool bad_ = false;
};

// Decodes into `record`, reusing its storage; false when the payload is not one whole record.
bool DecodePayload(std::string_view payload, IntentRecord& record) {
  Reader in(payload);
  auto kind = in.Get<char>();
  record.seq = in.Get<int64_t>();
  record.at = in.Get<int64_t>();
  if (kind == static_cast<char>(IntentRecord::Kind::kBegin)) {
    record.kind = IntentRecord::Kind::kBegin;
    record.run_id = in.Get<int64_t>();
    record.step = in.Get<int64_t>();
    record.row.RowID = in.Get<int64_t>();
    in.Fields(record.row.Inputs);
    in.Fields(record.row.Outputs);
    in.Fields(record.row.Columns);
    in.Text(record.body);
  } else if (kind == static_cast<char>(IntentRecord::Kind::kFinish)) {
    record.kind = IntentRecord::Kind::kFinish;
    in.Text(record.state);
    in.Text(record.outcome);
    record.sent = in.Get<char>() != 0;
    if (in.Get<char>() != 0) {
      if (!record.answer) record.answer.emplace();
      in.Text(*record.answer);
    } else {
      record.answer.reset();
    }
    in.Text(record.error_text);
  } else {
    return false;
  }
  return in.whole();
}

Error SystemError(std::string_view what, const std::string& path) {
  return Error{std::string(what) + " " + path + ": " + std::strerror(errno)};
}

// For reading and writing: the file is mapped both ways.
int OpenIntentFile(const std::string& path, int extra_flags) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | extra_flags, S_IRUSR | S_IWUSR);
}

// Writes a record's header and payload: `payload` appends the payload after the kind, key and time.
template <typename Payload>
void AppendRecord(std::string& out, IntentRecord::Kind kind, int64_t seq, int64_t at, Payload payload) {
  const size_t start = out.size();
  out.append(kHeaderBytes, '\0');  // filled in once the payload's length and checksum are known
  Put(out, static_cast<char>(kind));
  Put(out, seq);
  Put(out, at);
  payload();
  std::string_view written(out.data() + start + kHeaderBytes, out.size() - start - kHeaderBytes);
  const auto size = static_cast<uint32_t>(written.size());
  const uint32_t checksum = Checksum(written);
  std::memcpy(out.data() + start, &size, 4);
  std::memcpy(out.data() + start + 4, &checksum, 4);
}

}  // namespace

void AppendBeginRecord(std::string& out, int64_t seq, int64_t sent_at, int64_t run_id, int64_t step,
                       const DataRow& row, std::string_view body) {
  AppendRecord(out, IntentRecord::Kind::kBegin, seq, sent_at, [&] {
    Put(out, run_id);
    Put(out, step);
    Put(out, row.RowID);
    PutFields(out, row.Inputs);
    PutFields(out, row.Outputs);
    PutFields(out, row.Columns);
    PutText(out, body);
  });
}

void AppendFinishRecord(std::string& out, int64_t seq, int64_t answered_at, std::string_view state,
                        std::string_view outcome, bool sent, std::optional<std::string_view> answer,
                        std::string_view error_text) {
  AppendRecord(out, IntentRecord::Kind::kFinish, seq, answered_at, [&] {
    PutText(out, state);
    PutText(out, outcome);
    Put(out, static_cast<char>(sent ? 1 : 0));
    Put(out, static_cast<char>(answer ? 1 : 0));
    if (answer) PutText(out, *answer);
    PutText(out, error_text);
  });
}

std::string EncodeIntentRecord(const IntentRecord& record) {
  std::string out;
  if (record.kind == IntentRecord::Kind::kBegin) {
    AppendBeginRecord(out, record.seq, record.at, record.run_id, record.step, record.row, record.body);
  } else {
    AppendFinishRecord(out, record.seq, record.at, record.state, record.outcome, record.sent, record.answer,
                       record.error_text);
  }
  return out;
}

bool IntentRecordReader::NextLocated(Located& record) {
  if (rest_.size() < kHeaderBytes) return false;
  uint32_t size = 0;
  uint32_t checksum = 0;
  std::memcpy(&size, rest_.data(), 4);
  std::memcpy(&checksum, rest_.data() + 4, 4);
  constexpr size_t kKindAndKey = 1 + sizeof(int64_t);
  if (size > kMaxPayloadBytes || size < kKindAndKey || rest_.size() - kHeaderBytes < size) return false;
  std::string_view payload = rest_.substr(kHeaderBytes, size);
  if (Checksum(payload) != checksum && LegacyChecksum(payload) != checksum) return false;
  const char kind = payload[0];
  if (kind != static_cast<char>(IntentRecord::Kind::kBegin) && kind != static_cast<char>(IntentRecord::Kind::kFinish)) {
    return false;
  }
  record.kind = static_cast<IntentRecord::Kind>(kind);
  std::memcpy(&record.seq, payload.data() + 1, sizeof(int64_t));
  record.bytes = rest_.substr(0, kHeaderBytes + size);
  rest_.remove_prefix(kHeaderBytes + size);
  return true;
}

bool IntentRecordReader::Next(IntentRecord& record) {
  const std::string_view before = rest_;
  Located located;
  if (!NextLocated(located)) return false;
  if (DecodeLocatedRecord(located.bytes, record)) return true;
  rest_ = before;
  return false;
}

bool DecodeLocatedRecord(std::string_view bytes, IntentRecord& record) {
  return bytes.size() > kHeaderBytes && DecodePayload(bytes.substr(kHeaderBytes), record);
}

IntentRecords DecodeIntentRecords(std::string_view bytes) {
  IntentRecords read;
  IntentRecordReader reader(bytes);
  IntentRecord record;
  while (reader.Next(record)) {
    read.records.push_back(std::move(record));
    record = IntentRecord();  // the fields of the other kind stay empty
  }
  read.ignored_bytes = reader.rest().size();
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

IntentFile::~IntentFile() { Unmap(); }

ErrorOr<std::string> IntentFile::ReadBytes() const {
  std::ifstream file(path_, std::ios::binary);
  if (!file) {
    if (::access(path_.c_str(), F_OK) != 0 && errno == ENOENT) return std::string();
    return SystemError("reading", path_);
  }
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return SystemError("reading", path_);
  return bytes;
}

ErrorOr<IntentRecords> IntentFile::ReadAll() const {
  auto bytes = QV_TRY_VALUE(ReadBytes());
  return DecodeIntentRecords(bytes);
}

namespace {

// Bytes the file is given at first, and at least what it grows by: a batch of rows takes some tens of kB.
constexpr uint64_t kFirstLength = 1u << 20;

uint64_t LengthFor(uint64_t needed, uint64_t current) {
  uint64_t length = std::max(current, kFirstLength);
  while (length < needed) length *= 2;
  return length;
}

// Gives the file `length` bytes with their blocks reserved, so that a copy into its mapping never needs a
// block the disk cannot give (which would end the process instead of failing a call).
Status Reserve(int fd, uint64_t length, const std::string& path) {
  int failed = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
  if (failed == 0) return {};
  errno = failed;
  return SystemError("making room in", path);
}

}  // namespace

Status IntentFile::MapFile(int fd, uint64_t length) {
  void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return SystemError("mapping", path_);
  Unmap();
  fd_ = fd;
  map_ = static_cast<char*>(mapped);
  length_ = length;
  return {};
}

void IntentFile::TouchFrom(uint64_t start) {
  // Zeros where zeros already are (or a record cut short, which Clear would zero anyway): the writes are for
  // the page faults they take here instead of in an append.
  if (start < length_) std::memset(map_ + start, 0, length_ - start);
}

void IntentFile::Unmap() {
  if (map_ != nullptr) ::munmap(map_, length_);
  if (fd_ >= 0) ::close(fd_);
  map_ = nullptr;
  fd_ = -1;
  length_ = 0;
}

Status IntentFile::Open() {
  if (fd_ >= 0) return {};
  int fd = OpenIntentFile(path_, 0);
  if (fd < 0) return SystemError("opening", path_);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    Error failed = SystemError("reading the size of", path_);
    ::close(fd);
    return failed;
  }
  const auto found = static_cast<uint64_t>(info.st_size);
  const uint64_t length = LengthFor(found, 0);
  Status opened = Reserve(fd, length, path_);
  if (opened.ok()) opened = MapFile(fd, length);
  if (!opened.ok()) {
    ::close(fd);
    return opened;
  }
  // Records go on after the whole ones there; whatever follows those (a record cut short, a file of zeros)
  // is overwritten, and emptied by Clear.
  IntentRecordReader reader(std::string_view(map_, found));
  IntentRecord record;
  while (reader.Next(record)) {
  }
  size_ = found - reader.rest().size();
  TouchFrom(size_);
  written_ = size_;
  return {};
}

Status IntentFile::Append(std::string_view records) {
  if (map_ == nullptr) return Error{"appending to " + path_ + ": the file is not open"};
  if (length_ - size_ < records.size()) {
    const uint64_t length = LengthFor(size_ + records.size(), length_);
    QV_TRY(Reserve(fd_, length, path_), "appending to " + path_ + ": ");
    void* grown = ::mremap(map_, length_, length, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return SystemError("appending to", path_);
    map_ = static_cast<char*>(grown);
    length_ = length;
  }
  // Once copied, the bytes are in the kernel's page cache: a killed process loses none of them.
  std::memcpy(map_ + size_, records.data(), records.size());
  size_ += records.size();
  written_ = std::max(written_, size_);
  return {};
}

Status IntentFile::Clear() {
  if (map_ == nullptr || written_ == 0) return {};
  // Zeros, front first: cut short by a kill, the file reads as empty from its first byte on, and everything
  // in it was committed.
  std::memset(map_, 0, written_);
  size_ = 0;
  written_ = 0;
  return {};
}

Status IntentFile::Replace(std::string_view records) {
  if (map_ == nullptr) return Error{"replacing " + path_ + ": the file is not open"};
  const std::string fresh_path = path_ + ".new";
  int fresh = OpenIntentFile(fresh_path, O_TRUNC);
  if (fresh < 0) return SystemError("creating", fresh_path);
  const uint64_t length = LengthFor(records.size(), 0);
  // The new file is whole before it takes the old one's name, so at every moment one whole version is there.
  Status written = WriteAll(fresh, records) ? Reserve(fresh, length, fresh_path) : SystemError("writing", fresh_path);
  if (written.ok() && ::rename(fresh_path.c_str(), path_.c_str()) != 0) written = SystemError("replacing", path_);
  if (written.ok()) written = MapFile(fresh, length);
  if (!written.ok()) {
    ::close(fresh);
    ::unlink(fresh_path.c_str());
    return written;
  }
  size_ = records.size();
  written_ = size_;
  TouchFrom(size_);
  return {};
}

void IntentFile::Close() {
  if (map_ == nullptr) return;
  const bool empty = size_ == 0;
  // Records left (a batch that failed) stay for the next start-up, without the room reserved after them.
  if (!empty) (void)::ftruncate(fd_, static_cast<off_t>(size_));
  Unmap();
  if (empty) ::unlink(path_.c_str());
}

}  // namespace qv
