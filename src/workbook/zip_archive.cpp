#include "workbook/zip_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/regular_file.h"

namespace qv::xlsx {
namespace {

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// libzip words two faults of the archive as if the file system were at fault; say what is wrong with the file.
std::string ArchiveErrorText(int code) {
  if (code == ZIP_ER_EXISTS) return "the workbook holds two parts of the same name";
  if (code == ZIP_ER_OPNOTSUPP) return "the workbook uses a ZIP feature that cannot be read";
  return ZipErrorText(code);
}

constexpr size_t kChunk = 256 * 1024;

// Reads `size` bytes at `offset` of the archive into `out`; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, size_t size, char* out)>;

uint64_t Little(const char* p, int bytes) {
  uint64_t value = 0;
  for (int k = bytes - 1; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(p[k]);
  return value;
}

// libzip checks each entry against its own local header but not that entries keep apart. A few
// kilobytes whose entries all cover the same compressed bytes (the "non-recursive" zip bomb) would pass
// every check made one entry at a time, so the central directory is read here too and the entries' data
// must not overlap.
Status CheckEntriesApart(uint64_t archive_size, const ReadAt& read_at) {
  const Error bad{"zip: the central directory is unreadable"};
  // The end-of-directory record: 22 bytes plus a comment of up to 65,535 bytes, at the very end.
  const size_t tail_size = static_cast<size_t>(std::min<uint64_t>(archive_size, 22 + 65535));
  std::string tail(tail_size, '\0');
  if (tail_size < 22 || !read_at(archive_size - tail_size, tail_size, tail.data())) return bad;
  size_t at = tail_size - 22 + 1;
  do {
    --at;
  } while (at > 0 && Little(tail.data() + at, 4) != 0x06054b50);
  if (Little(tail.data() + at, 4) != 0x06054b50) return bad;
  const char* end_record = tail.data() + at;
  const uint64_t end_offset = archive_size - tail_size + at;
  uint64_t entries = Little(end_record + 10, 2);
  uint64_t directory_size = Little(end_record + 12, 4);
  uint64_t directory_offset = Little(end_record + 16, 4);
  if (entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
    // ZIP64: a locator just before the record names the 64-bit record.
    char locator[20], record[56];
    if (end_offset < 20 || !read_at(end_offset - 20, 20, locator) || Little(locator, 4) != 0x07064b50) return bad;
    if (!read_at(Little(locator + 8, 8), 56, record) || Little(record, 4) != 0x06064b50) return bad;
    entries = Little(record + 32, 8);
    directory_size = Little(record + 40, 8);
    directory_offset = Little(record + 48, 8);
  }
  if (directory_size > (uint64_t{64} << 20) || directory_offset > archive_size ||
      directory_size > archive_size - directory_offset) {
    return bad;
  }
  std::string directory(static_cast<size_t>(directory_size), '\0');
  if (!read_at(directory_offset, directory.size(), directory.data())) return bad;

  std::vector<std::pair<uint64_t, uint64_t>> spans;  // [start, end) of each entry: local header and data
  size_t p = 0;
  for (uint64_t k = 0; k < entries; ++k) {
    if (directory.size() - p < 46 || Little(directory.data() + p, 4) != 0x02014b50) return bad;
    const char* entry = directory.data() + p;
    uint64_t compressed = Little(entry + 20, 4);
    const uint64_t uncompressed = Little(entry + 24, 4);
    uint64_t offset = Little(entry + 42, 4);
    const size_t name_size = Little(entry + 28, 2), extra_size = Little(entry + 30, 2), note_size = Little(entry + 32, 2);
    if (directory.size() - p - 46 < name_size + extra_size + note_size) return bad;
    // ZIP64 sizes and offset sit in an extra field, each present only when its 32-bit field is all ones.
    const char* extra = entry + 46 + name_size;
    for (size_t e = 0; e + 4 <= extra_size;) {
      const uint64_t id = Little(extra + e, 2), size = Little(extra + e + 2, 2);
      if (e + 4 + size > extra_size) break;
      if (id == 0x0001) {
        size_t f = e + 4;
        auto next = [&](uint64_t& field) {
          if (f + 8 > e + 4 + size) return;
          field = Little(extra + f, 8);
          f += 8;
        };
        uint64_t ignored = uncompressed;
        if (uncompressed == 0xFFFFFFFF) next(ignored);
        if (compressed == 0xFFFFFFFF) next(compressed);
        if (offset == 0xFFFFFFFF) next(offset);
      }
      e += 4 + size;
    }
    char local[30];
    if (!read_at(offset, 30, local) || Little(local, 4) != 0x04034b50) return bad;
    const uint64_t start = offset;
    const uint64_t end = offset + 30 + Little(local + 26, 2) + Little(local + 28, 2) + compressed;
    if (end < start || end > directory_offset) return Error{"zip: an entry runs past the central directory"};
    spans.emplace_back(start, end);
    p += 46 + name_size + extra_size + note_size;
  }
  std::sort(spans.begin(), spans.end());
  for (size_t k = 1; k < spans.size(); ++k) {
    if (spans[k].first < spans[k - 1].second) return Error{"zip: entries overlap (a zip bomb)"};
  }
  return Ok();
}

}  // namespace

ErrorOr<std::unique_ptr<ZipArchive>> ZipArchive::OpenFile(const std::string& path, ArchiveLimits limits) {
  const int fd = QV_TRY_VALUE(OpenRegularFile(path));
  // libzip takes a descriptor of its own; ours reads the central directory below, on the same file.
  int code = 0;
  const int given = ::dup(fd);
  const int dup_error = errno;
  zip* archive = given < 0 ? nullptr : zip_fdopen(given, ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) {
    if (given >= 0) ::close(given);
    ::close(fd);
    return Error{"open " + path + ": " + (given < 0 ? std::string(std::strerror(dup_error)) : ArchiveErrorText(code))};
  }
  struct stat status {};
  Status apart = ::fstat(fd, &status) != 0
                     ? Status(Error{"zip: the central directory is unreadable"})
                     : CheckEntriesApart(static_cast<uint64_t>(status.st_size), [&](uint64_t offset, size_t n, char* out) {
                         return ::pread(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
                       });
  ::close(fd);
  if (!apart.ok()) {
    zip_discard(archive);
    return apart.error();
  }
  return Checked(archive, limits);
}

ErrorOr<std::unique_ptr<ZipArchive>> ZipArchive::OpenMemory(std::string_view bytes, ArchiveLimits limits) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Error{text};
  }
  zip* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive) {
    std::string text = ArchiveErrorText(zip_error_code_zip(&error));
    zip_error_fini(&error);
    zip_source_free(source);
    return Error{text};
  }
  zip_error_fini(&error);
  Status apart = CheckEntriesApart(bytes.size(), [&](uint64_t offset, size_t n, char* out) {
    if (offset > bytes.size() || n > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, n);
    return true;
  });
  if (!apart.ok()) {
    zip_discard(archive);
    return apart.error();
  }
  return Checked(archive, limits);
}

ErrorOr<std::unique_ptr<ZipArchive>> ZipArchive::Checked(zip* archive, ArchiveLimits limits) {
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  if (entries < 0 || static_cast<uint64_t>(entries) > limits.max_entries) {
    zip_discard(archive);
    return Error{"zip: too many entries"};
  }
  return std::unique_ptr<ZipArchive>(new ZipArchive(archive, limits));
}

ZipArchive::~ZipArchive() {
  if (archive_) zip_discard(archive_);
}

bool ZipArchive::Has(std::string_view name) const {
  return archive_ && zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_RAW) >= 0;
}

Status ZipArchive::Stream(std::string_view name, uint64_t max_bytes,
                          const std::function<Status(std::string_view)>& sink) {
  if (!archive_) return Error{"zip: archive closed"};
  const std::string part(name);
  const zip_int64_t index = zip_name_locate(archive_, part.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_RAW);
  if (index < 0) return Error{"zip: part " + part + " not found"};
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
      !(stat.valid & ZIP_STAT_COMP_SIZE)) {
    return Error{"zip: part " + part + " unreadable"};
  }
  if (stat.size > max_bytes || stat.size > limits_.max_total_inflated - inflated_) {
    return Error{"zip: part " + part + " inflates past the allowed size"};
  }
  if (stat.size > limits_.ratio_floor && stat.size / std::max<zip_uint64_t>(stat.comp_size, 1) > limits_.max_ratio) {
    return Error{"zip: part " + part + " has a suspicious compression ratio"};
  }
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (!file) return Error{"zip: part " + part + ": " + zip_strerror(archive_)};
  std::vector<char> buffer(kChunk);
  uint64_t total = 0;
  Status status;
  while (true) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      status = Error{"zip: part " + part + ": " + zip_file_strerror(file)};
      break;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    inflated_ += static_cast<uint64_t>(n);
    if (total > stat.size || total > max_bytes) {
      status = Error{"zip: part " + part + " inflates past the allowed size"};
      break;
    }
    status = sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
    if (!status.ok()) break;
  }
  zip_fclose(file);
  if (status.ok() && total != stat.size) return Error{"zip: part " + part + " is truncated"};
  return status;
}

ErrorOr<std::string> ZipArchive::ReadAll(std::string_view name, uint64_t max_bytes) {
  std::string text;
  Status status = Stream(name, max_bytes, [&](std::string_view chunk) -> Status {
    text.append(chunk);
    return Ok();
  });
  QV_TRY(status);
  return text;
}

Status ZipArchive::Close() {
  if (!archive_) return Ok();
  zip* archive = archive_;
  archive_ = nullptr;
  // Read-only: nothing to write back, so discarding is the whole close.
  zip_discard(archive);
  return Ok();
}

}  // namespace qv::xlsx
