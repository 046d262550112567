// IntentFile: the load journal's append-only file of rows handed over but perhaps not yet in the journal's
// database (one per process, "quelvorin-journal.<tag>.pending" beside "quelvorin-journal.db").
//
// Why: a row must be on record before its request leaves, and its answer as soon as it is in, yet a database
// commit per row costs the send far more than the send itself. The file is mapped into memory (shared), and
// appending a compact record is copying it there: no system call, and once copied the bytes are in the
// kernel's page cache, so a killed process loses nothing (the same durability the database's normal
// synchronisation gives; only a power cut can lose the last records). The file is made longer than its
// records, with its blocks reserved ahead, so a copy never needs disk space it cannot get; after its records
// it holds zeros, which reading passes over. The journal writer moves the records into the database in batches and
// then empties the file by zeroing them.
//
// Format: a sequence of records, each
//   u32 marker | u32 payload length | u32 checksum of the length and payload | payload
// in this machine's byte order (the file never leaves the machine that wrote it). A payload is a kind byte
// ('B' a row begun, 'F' a row finished), the row's key, then the kind's fields: integers as 8 bytes, texts as
// a u32 length and their bytes, a row as its id and its three lists of fields (a u32 count, then each field's
// column number, name, type, two flags and value). The row is kept in this form rather than as its JSON: the
// send thread only copies bytes, and the writer's thread makes the JSON the journal stores. The checksum
// takes the payload eight bytes at a time.
//
// Damage: a record that is cut short or fails its checksum (a write the process did not live to finish, a
// flipped byte, a page of zeros the disk gave back) does not hide the ones after it: reading goes on at the
// next marker that starts a whole, checksummed record, and says which bytes it skipped. Files of earlier
// versions, whose records have no marker (u32 length | u32 checksum | payload, the checksum the one above or
// the byte-wise FNV-1a), are read as well, up to their first damaged record.
//
// Owners: every process writes a file of its own ("quelvorin-journal.<tag>.pending") and holds an exclusive
// lock (flock) on it as long as it runs; a file nobody holds the lock of was left by a process that is gone.
// The file is opened without following a link and without waiting on a FIFO, and is used only when it is
// a regular file of this user: anything else in its place is refused and left as it is.
//
// The file never holds a password, API key or authorization header: only rows, request bodies and answers.
//
// Threads: an IntentFile has no mutex; its one owner (the journal writer) serialises every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_or.h"
#include "records/datasource.h"

namespace qv {

// One record: a row begun ("sending", before its request leaves) or the row's end.
struct IntentRecord {
  enum class Kind : char { kBegin = 'B', kFinish = 'F' };

  Kind kind = Kind::kBegin;
  int64_t seq = 0;  // the row's key in JournalRows
  int64_t at = 0;   // sent at (begin) or answered at (finish), ms since 1970 UTC
  // Begin.
  int64_t run_id = 0;
  int64_t step = 0;
  DataRow row;
  std::string body;
  // Finish.
  std::string state;
  std::string outcome;
  bool sent = false;
  std::optional<std::string> answer;  // JSON text; none when no answer came
  std::string error_text;
};

// A record as the file holds it, header included, appended to `out`: a row begun, a row finished.
void AppendBeginRecord(std::string& out, int64_t seq, int64_t sent_at, int64_t run_id, int64_t step,
                       const DataRow& row, std::string_view body);
void AppendFinishRecord(std::string& out, int64_t seq, int64_t answered_at, std::string_view state,
                        std::string_view outcome, bool sent, std::optional<std::string_view> answer,
                        std::string_view error_text);
// The record by its kind, as the two above write it.
std::string EncodeIntentRecord(const IntentRecord& record);

// Bytes a reader skipped between two whole records: where they start in what it read, and how many.
struct SkippedBytes {
  size_t offset = 0;
  size_t length = 0;
};

// Reads whole records front to back, each into the same record, whose storage is reused: committing a batch
// allocates nothing per row. A damaged record is skipped to the next whole one (skipped() says where).
class IntentRecordReader {
 public:
  explicit IntentRecordReader(std::string_view bytes) : bytes_(bytes) {}
  // The next whole record into `record`, whose fields of the other kind are left as they were; false at the
  // end (`record` is then left in any state).
  bool Next(IntentRecord& record);

  // A record found but not decoded: its kind, its row's key and its bytes (header included), which Next
  // reads on their own.
  struct Located {
    IntentRecord::Kind kind = IntentRecord::Kind::kBegin;
    int64_t seq = 0;
    std::string_view bytes;
  };
  // The next record whose length, checksum and kind are whole; its fields are not checked.
  bool NextLocated(Located& record);
  // The bytes after the last whole record (once Next or NextLocated returned false): empty when they ended
  // on one.
  std::string_view rest() const { return bytes_.substr(position_); }
  // The damaged bytes skipped between whole records, in order.
  const std::vector<SkippedBytes>& skipped() const { return skipped_; }

 private:
  // The record at `position_` when it is whole, without moving on.
  bool LocateHere(Located& record) const;

  std::string_view bytes_;
  size_t position_ = 0;
  std::vector<SkippedBytes> skipped_;
};

// A record NextLocated found (`bytes`, its header included) decoded into `record`, whose storage is reused,
// without its checksum taken again; false when its fields are not whole.
bool DecodeLocatedRecord(std::string_view bytes, IntentRecord& record);

// The whole records read from a file's bytes, how many bytes after them were ignored (0 when the bytes end
// on a whole record), and the damaged bytes skipped between them.
struct IntentRecords {
  std::vector<IntentRecord> records;
  size_t ignored_bytes = 0;
  std::vector<SkippedBytes> skipped;
};
IntentRecords DecodeIntentRecords(std::string_view bytes);

// The intent file that goes with the journal database at `database_path`: its name with ".db" replaced by
// ".pending" (or ".pending" added). Earlier versions wrote this one file for every process; each process
// now writes one of its own beside it (IntentFileOfProcess), and start-up replays both kinds.
std::string IntentFilePath(const std::string& database_path);
// The intent file of one process, named by `tag` ("<stem>.<tag>.pending" beside IntentFilePath's).
std::string IntentFileOfProcess(const std::string& intent_path, const std::string& tag);
// Whether `name` (a file name, no folder) is an intent file of `intent_path`'s: its own name or a
// process's.
bool IsIntentFileName(const std::string& intent_path, const std::string& name);

// Opens the intent file at `path` for reading and writing (`flags` adds O_CREAT, O_EXCL), without
// following a link and without waiting on a FIFO, and only when it is a regular file of this user.
// Anything else fails with "refusing the journal's intent file <path>: it is <what it is>" and is left as
// it is. The descriptor is close-on-exec.
ErrorOr<int> OpenIntentFileChecked(const std::string& path, int flags);
// Reads the whole file from `fd`'s start.
ErrorOr<std::string> ReadWholeFile(int fd, const std::string& path);

class IntentFile {
 public:
  explicit IntentFile(std::string path) : path_(std::move(path)) {}
  ~IntentFile();
  IntentFile(const IntentFile&) = delete;
  IntentFile& operator=(const IntentFile&) = delete;

  const std::string& path() const { return path_; }

  // The file's bytes as they are now (none when there is no file).
  ErrorOr<std::string> ReadBytes() const;
  // The file's records as they are now (none when there is no file).
  ErrorOr<IntentRecords> ReadAll() const;

  // Opens the file for appending, creating it (readable and writable by the user only) when missing, and
  // takes its lock: fails when another process holds it. Appends go on after the last whole record in it.
  Status Open();
  // Appends whole records: copies them into the file's mapping, growing the file when it is full. On
  // failure nothing was copied.
  Status Append(std::string_view records);
  // Empties the file (zeros in place of its records): every record in it is in the database.
  Status Clear();
  // Replaces the file's content by `records` (those not yet in the database) through a new file, locked
  // before it is renamed over the old one, so that at every moment one whole version is in place and held.
  Status Replace(std::string_view records);
  // Bytes of records in the file now.
  uint64_t size() const { return size_; }
  // Closes the file and removes it when it is empty.
  void Close();

 private:
  // Maps `length` bytes of `fd`, which it then owns, in place of the file mapped before.
  Status MapFile(int fd, uint64_t length);
  // Writes zeros from `start` to the end of the mapping. A page's first write after it is mapped costs a page
  // fault (some 17 us under the hypervisors we run on), one per 8 rows or so; with those of the writer's
  // growing queue they were some 40% of the journal's cost on the sending thread. Opening and replacing the
  // file take them all at once, off the send path.
  void TouchFrom(uint64_t start);
  void Unmap();

  std::string path_;
  int fd_ = -1;
  char* map_ = nullptr;  // the whole file, shared: what is copied here is in the file
  uint64_t length_ = 0;  // the file's length: its records, then zeros
  uint64_t size_ = 0;    // bytes of records at its start
  uint64_t written_ = 0;  // bytes from the start that may not be zero
};

}  // namespace qv
