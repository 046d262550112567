// The mapping of this process that holds an address, as /proc/self/smaps describes it: to check where a
// large buffer lies and in what pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace qv::test {

struct ProcessMapping {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  std::string flags;             // the VmFlags line ("hg": huge pages asked for)
  size_t huge_page_bytes = 0;    // AnonHugePages
};

inline std::optional<ProcessMapping> MappingHolding(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::optional<ProcessMapping> found;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (line.find('-') < line.find(' ') && fields >> std::hex >> from >> dash >> to && dash == '-') {
      if (found) return found;  // the next mapping begins
      if (from <= at && at < to) found = ProcessMapping{from, to, "", 0};
    } else if (found && line.rfind("AnonHugePages:", 0) == 0) {
      found->huge_page_bytes = std::stoul(line.substr(14)) * 1024;
    } else if (found && line.rfind("VmFlags:", 0) == 0) {
      found->flags = line;
    }
  }
  return found;
}

// Whether the system gives transparent huge pages (always, or on request).
inline bool HugePagesGiven() {
  std::ifstream mode_file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(mode_file, mode);
  return mode.find("[always]") != std::string::npos || mode.find("[madvise]") != std::string::npos;
}

}  // namespace qv::test
