#include "platform/huge_page_heap.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qv {
namespace {

constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr char kOurTunables[] = "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=8";
// Set only across the restart: "" when the caller had no GLIBC_TUNABLES, "=" and its value otherwise.
constexpr char kRestarted[] = "QUELVORIN_HEAP_RESTARTED";

void PutBackCallerTunables(const char* restarted) {
  if (restarted[0] == '=') {
    ::setenv(kTunables, restarted + 1, 1);
  } else {
    ::unsetenv(kTunables);
  }
  ::unsetenv(kRestarted);
}

std::string HugePageMode() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  return std::string(std::istreambuf_iterator<char>(mode), std::istreambuf_iterator<char>());
}

}  // namespace

std::string HugePageTunables(const char* caller_tunables, std::string_view huge_page_mode) {
  // "always" gives every heap huge pages already, "never" gives none; and tunables the caller set are theirs.
  if (huge_page_mode.find("[madvise]") == std::string_view::npos) return "";
  if (caller_tunables == nullptr || caller_tunables[0] == '\0') return kOurTunables;
  const std::string_view given(caller_tunables);
  if (given.find("glibc.malloc.hugetlb") != std::string_view::npos ||
      given.find("glibc.malloc.arena_max") != std::string_view::npos) {
    return "";
  }
  return std::string(given) + ":" + kOurTunables;
}

void RestartWithHugePageHeap(char** argv) {
  if (const char* restarted = std::getenv(kRestarted)) return PutBackCallerTunables(restarted);
  const char* caller = std::getenv(kTunables);
  const std::string tunables = HugePageTunables(caller, HugePageMode());
  if (tunables.empty()) return;
  // Appended rather than a literal + a string: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
  const std::string remembered = caller == nullptr ? std::string() : std::string("=").append(caller);
  ::setenv(kRestarted, remembered.c_str(), 1);
  ::setenv(kTunables, tunables.c_str(), 1);
  // By its own path rather than /proc/self/exe, which would give the process the name "exe".
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    ::execv(path, argv);
  }
  PutBackCallerTunables(remembered.c_str());  // not restarted: go on untuned
}

}  // namespace qv
