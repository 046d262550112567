// A read-only ZIP archive (the container of an XLSX file) that refuses to be used as a bomb.
//
// Every part is inflated in chunks; what a caller may inflate is capped per part, in total over the
// archive's life, and by the ratio of inflated to stored size, so a hostile file fails with an error
// instead of exhausting memory or time. Not thread-safe; one archive per reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error_or.h"

struct zip;

namespace qv::xlsx {

struct ArchiveLimits {
  uint64_t max_entries = 20000;
  uint64_t max_total_inflated = uint64_t{4} << 30;  // all parts read, together
  uint64_t max_ratio = 500;                         // inflated / stored, for parts above ratio_floor
  uint64_t ratio_floor = uint64_t{16} << 20;
};

class ZipArchive {
 public:
  static ErrorOr<std::unique_ptr<ZipArchive>> OpenFile(const std::string& path, ArchiveLimits limits = {});
  // The bytes must outlive the archive.
  static ErrorOr<std::unique_ptr<ZipArchive>> OpenMemory(std::string_view bytes, ArchiveLimits limits = {});
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Part names are matched without regard to letter case, as the package format wants.
  bool Has(std::string_view name) const;

  // The whole part, refused when it would inflate past max_bytes.
  ErrorOr<std::string> ReadAll(std::string_view name, uint64_t max_bytes);

  // Feeds the inflated part to `sink` chunk by chunk; stops at the first error the sink returns.
  Status Stream(std::string_view name, uint64_t max_bytes, const std::function<Status(std::string_view)>& sink);

  // Releases the archive; the error of closing, if any.
  Status Close();

 private:
  ZipArchive(zip* archive, ArchiveLimits limits) : archive_(archive), limits_(limits) {}
  static ErrorOr<std::unique_ptr<ZipArchive>> Checked(zip* archive, ArchiveLimits limits);

  zip* archive_;
  ArchiveLimits limits_;
  uint64_t inflated_ = 0;
};

}  // namespace qv::xlsx
