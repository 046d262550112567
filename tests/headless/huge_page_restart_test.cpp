// quelvorin-headless restarts itself once with glibc's malloc in huge pages (platform/huge_page_heap.h):
// the same process, under its own name, tuned, and a caller's own tunables kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/headless_process.h"
#include "support/scoped_environment.h"

namespace qv {
namespace {

std::string ProcFile(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The environment block the process's program was started with, its entries joined by ':' (glibc cuts
// GLIBC_TUNABLES at its ':'s in place as it reads it).
std::string StartingEnvironment(pid_t pid) {
  std::string block = ":" + ProcFile(pid, "environ");
  std::replace(block.begin(), block.end(), '\0', ':');
  return block;
}

TEST(HeadlessHugePageHeap, TheHostRestartsItselfTunedUnderItsOwnNameKeepingTheCallersTunables) {
  std::ifstream mode_file("/sys/kernel/mm/transparent_hugepage/enabled");
  const std::string mode((std::istreambuf_iterator<char>(mode_file)), std::istreambuf_iterator<char>());
  if (mode.find("[madvise]") == std::string::npos) GTEST_SKIP() << "huge pages are not given on request here";

  struct Case {
    const char* caller;  // GLIBC_TUNABLES for the host; nullptr: unset
    std::string started_with;
  };
  const std::string ours = "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=8";
  const Case cases[] = {{nullptr, ours}, {"glibc.malloc.tcache_count=0", "glibc.malloc.tcache_count=0:" + ours}};
  test::ScopedEnvironmentVariable tunables("GLIBC_TUNABLES", std::nullopt);
  for (const Case& c : cases) {
    tunables.Set(c.caller ? std::optional<std::string>(c.caller) : std::nullopt);
    test::HeadlessProcess host;
    ASSERT_TRUE(host.ready()) << host.StandardError();
    EXPECT_NE(StartingEnvironment(host.pid()).find(":GLIBC_TUNABLES=" + c.started_with + ":"), std::string::npos)
        << "caller " << (c.caller ? c.caller : "(unset)");
    // Restarted through /proc/self/exe the process would be called "exe".
    EXPECT_EQ(ProcFile(host.pid(), "comm"), "quelvorin-headl\n");
    EXPECT_EQ(host.Call("GetCredentials", "[null, null]").result, "[]");
  }
}

}  // namespace
}  // namespace qv
