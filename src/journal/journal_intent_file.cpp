#include "journal/journal_intent_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/write_all.h"

namespace qv {

namespace {

// Starts every record, so that reading can find the next one after damage. Larger than any length a
// record of an earlier version (which has none) begins with, so the two kinds cannot be taken for each other.
constexpr uint32_t kRecordMarker = 0xD1A7E5B3u;
constexpr size_t kHeaderBytes = 12;
constexpr size_t kEarlierHeaderBytes = 8;
// No real record comes near this; a larger length is a torn or foreign header, not a record to wait for.
constexpr uint32_t kMaxPayloadBytes = 1u << 30;
constexpr size_t kKindAndKey = 1 + sizeof(int64_t);

uint32_t ReadU32(const char* at) {
  uint32_t value = 0;
  std::memcpy(&value, at, 4);
  return value;
}

// The header's size of the record that starts `bytes`: with a marker, or of an earlier version.
size_t HeaderBytesOf(std::string_view bytes) {
  return bytes.size() >= 4 && ReadU32(bytes.data()) == kRecordMarker ? kHeaderBytes : kEarlierHeaderBytes;
}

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
  const uint32_t checksum = Checksum(written);  // takes the length in too
  std::memcpy(out.data() + start, &kRecordMarker, 4);
  std::memcpy(out.data() + start + 4, &size, 4);
  std::memcpy(out.data() + start + 8, &checksum, 4);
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

bool IntentRecordReader::LocateHere(Located& record) const {
  std::string_view rest = bytes_.substr(position_);
  if (rest.size() < kEarlierHeaderBytes) return false;
  const bool marked = ReadU32(rest.data()) == kRecordMarker;
  const size_t header = marked ? kHeaderBytes : kEarlierHeaderBytes;
  if (rest.size() < header) return false;
  const uint32_t size = ReadU32(rest.data() + header - 8);
  const uint32_t checksum = ReadU32(rest.data() + header - 4);
  if (size > kMaxPayloadBytes || size < kKindAndKey || rest.size() - header < size) return false;
  std::string_view payload = rest.substr(header, size);
  const bool whole = Checksum(payload) == checksum || (!marked && LegacyChecksum(payload) == checksum);
  if (!whole) return false;
  const char kind = payload[0];
  if (kind != static_cast<char>(IntentRecord::Kind::kBegin) && kind != static_cast<char>(IntentRecord::Kind::kFinish)) {
    return false;
  }
  record.kind = static_cast<IntentRecord::Kind>(kind);
  std::memcpy(&record.seq, payload.data() + 1, sizeof(int64_t));
  record.bytes = rest.substr(0, header + size);
  return true;
}

bool IntentRecordReader::NextLocated(Located& record) {
  while (position_ < bytes_.size()) {
    if (LocateHere(record)) {
      position_ += record.bytes.size();
      return true;
    }
    // Damage: on at the next marker that starts a whole record. None found, the bytes left are the end
    // (zeros after the last record, or a record cut short) and stay unread.
    const char* marker = reinterpret_cast<const char*>(&kRecordMarker);
    size_t next = position_;
    bool found = false;
    while (!found) {
      next = bytes_.find(std::string_view(marker, 4), next + 1);
      if (next == std::string_view::npos) return false;
      const size_t here = std::exchange(position_, next);
      found = LocateHere(record);
      position_ = here;
    }
    skipped_.push_back({position_, next - position_});
    position_ = next;
  }
  return false;
}

bool IntentRecordReader::Next(IntentRecord& record) {
  Located located;
  while (NextLocated(located)) {
    if (DecodeLocatedRecord(located.bytes, record)) return true;
    // Whole by its checksum, yet its fields do not add up: as damaged as a wrong checksum.
    skipped_.push_back({position_ - located.bytes.size(), located.bytes.size()});
  }
  return false;
}

bool DecodeLocatedRecord(std::string_view bytes, IntentRecord& record) {
  const size_t header = HeaderBytesOf(bytes);
  return bytes.size() > header && DecodePayload(bytes.substr(header), record);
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
  read.skipped = reader.skipped();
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

namespace {

constexpr std::string_view kPendingSuffix = ".pending";

std::string_view StemOf(std::string_view intent_path) {
  if (intent_path.size() > kPendingSuffix.size() && intent_path.ends_with(kPendingSuffix)) {
    intent_path.remove_suffix(kPendingSuffix.size());
  }
  return intent_path;
}

std::string_view FileNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string IntentFileOfProcess(const std::string& intent_path, const std::string& tag) {
  return std::string(StemOf(intent_path)) + "." + tag + std::string(kPendingSuffix);
}

bool IsIntentFileName(const std::string& intent_path, const std::string& name) {
  const std::string_view stem = FileNameOf(StemOf(intent_path));
  const std::string_view own = FileNameOf(intent_path);
  std::string_view rest = name;
  if (rest == own) return true;
  if (!rest.starts_with(stem) || !rest.ends_with(kPendingSuffix)) return false;
  rest.remove_prefix(stem.size());
  rest.remove_suffix(std::min(rest.size(), kPendingSuffix.size()));
  return rest.size() > 1 && rest.front() == '.' && rest.find('/') == std::string_view::npos;
}

namespace {

// What stands at a path that is no regular file of this user, in words.
std::string WhatItIs(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "a symbolic link";
  if (S_ISDIR(info.st_mode)) return "a directory";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_uid != ::geteuid()) return "a file of another user (uid " + std::to_string(info.st_uid) + ")";
  return "";
}

Error Refused(const std::string& path, const std::string& what) {
  return Error{"refusing the journal's intent file " + path + ": it is " + what};
}

}  // namespace

ErrorOr<int> OpenIntentFileChecked(const std::string& path, int flags) {
  // Looked at first, so that nothing (a device, a FIFO) is even opened when it is not a file of ours; the
  // descriptor is checked again, since the path may change in between.
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) == 0) {
    if (std::string what = WhatItIs(seen); !what.empty()) return Refused(path, what);
  } else if (errno != ENOENT) {
    return SystemError("examining", path);
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    if (errno == ELOOP) return Refused(path, "a symbolic link");
    if (errno == EISDIR) return Refused(path, "a directory");
    return SystemError("opening", path);
  }
  struct stat opened {};
  std::string what;
  if (::fstat(fd, &opened) != 0) {
    Error failed = SystemError("examining", path);
    ::close(fd);
    return failed;
  }
  what = WhatItIs(opened);
  if (!what.empty()) {
    ::close(fd);
    return Refused(path, what);
  }
  return fd;
}

ErrorOr<std::string> ReadWholeFile(int fd, const std::string& path) {
  std::string bytes;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemError("reading", path);
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
    at += got;
  }
}

IntentFile::~IntentFile() { Unmap(); }

ErrorOr<std::string> IntentFile::ReadBytes() const {
  if (fd_ >= 0) return ReadWholeFile(fd_, path_);
  auto fd = OpenIntentFileChecked(path_, 0);
  if (!fd.ok()) {
    if (::access(path_.c_str(), F_OK) != 0 && errno == ENOENT) return std::string();
    return fd.error();
  }
  auto bytes = ReadWholeFile(*fd, path_);
  ::close(*fd);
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

// Takes `fd`'s lock, without waiting: a process that runs holds the lock of its file until it ends.
static Status Lock(int fd, const std::string& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
  if (errno == EWOULDBLOCK) return Error{"locking " + path + ": another running process writes it"};
  return SystemError("locking", path);
}

Status IntentFile::Open() {
  if (fd_ >= 0) return {};
  const int fd = QV_TRY_VALUE(OpenIntentFileChecked(path_, O_CREAT));
  if (Status locked = Lock(fd, path_); !locked.ok()) {
    ::close(fd);
    return locked;
  }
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
  size_t end = 0;
  while (reader.Next(record)) end = found - reader.rest().size();
  size_ = end;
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
  ::unlink(fresh_path.c_str());  // a leftover of a process killed while replacing
  const int fresh = QV_TRY_VALUE(OpenIntentFileChecked(fresh_path, O_CREAT | O_EXCL));
  const uint64_t length = LengthFor(records.size(), 0);
  // The new file is whole and locked before it takes the old one's name, so at every moment one whole
  // version is there, held by this process.
  Status written = Lock(fresh, fresh_path);
  if (written.ok()) {
    written = WriteAll(fresh, records) ? Reserve(fresh, length, fresh_path) : SystemError("writing", fresh_path);
  }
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
