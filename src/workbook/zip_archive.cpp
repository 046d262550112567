#include "workbook/zip_archive.h"

#include <zip.h>

#include <vector>

namespace qv::xlsx {
namespace {

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

constexpr size_t kChunk = 256 * 1024;

}  // namespace

ErrorOr<std::unique_ptr<ZipArchive>> ZipArchive::OpenFile(const std::string& path, ArchiveLimits limits) {
  int code = 0;
  zip* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) return Error{"open " + path + ": " + ZipErrorText(code)};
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
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    return Error{text};
  }
  zip_error_fini(&error);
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
  if (!status.ok()) return status.error();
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
