// When the program restarts itself for a heap in huge pages, and that the restarted program hands its
// caller's GLIBC_TUNABLES on unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/huge_page_heap.h"
#include "support/scoped_environment.h"

namespace qv {
namespace {

constexpr char kOurs[] = "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=8";
constexpr char kMadvise[] = "always [madvise] never\n";

TEST(HugePageHeap, RestartsOnlyWhenHugePagesAreOnRequestAndTheCallerLeftThoseTunablesAlone) {
  struct Case {
    const char* caller;  // GLIBC_TUNABLES as the caller set it; nullptr: unset
    const char* mode;    // the system's transparent huge page mode
    std::string tunables;
  };
  const Case cases[] = {
      {nullptr, kMadvise, kOurs},
      {"", kMadvise, kOurs},
      {"glibc.malloc.tcache_count=0", kMadvise, std::string("glibc.malloc.tcache_count=0:") + kOurs},
      {nullptr, "[always] madvise never\n", ""},  // every heap has huge pages already
      {nullptr, "always madvise [never]\n", ""},
      {nullptr, "", ""},  // no transparent huge pages in this kernel
      {"glibc.malloc.hugetlb=0", kMadvise, ""},
      {"glibc.malloc.mmap_threshold=65536:glibc.malloc.arena_max=8", kMadvise, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HugePageTunables(c.caller, c.mode), c.tunables)
        << "caller " << (c.caller ? c.caller : "(unset)") << ", mode " << c.mode;
  }
}

TEST(HugePageHeap, TheRestartedProgramPutsTheCallersTunablesBack) {
  struct Case {
    const char* remembered;  // what the restart remembered of the caller's GLIBC_TUNABLES
    const char* put_back;    // nullptr: unset
  };
  const Case cases[] = {{"", nullptr}, {"=glibc.malloc.tcache_count=0", "glibc.malloc.tcache_count=0"}, {"=", ""}};
  test::ScopedEnvironmentVariable tunables("GLIBC_TUNABLES", std::nullopt);
  test::ScopedEnvironmentVariable restarted("QUELVORIN_HEAP_RESTARTED", std::nullopt);
  for (const Case& c : cases) {
    tunables.Set(kOurs);
    restarted.Set(c.remembered);
    char program[] = "never-run";
    char* argv[] = {program, nullptr};
    RestartWithHugePageHeap(argv);  // returns at once: this process is the restarted one
    const char* now = std::getenv("GLIBC_TUNABLES");
    if (c.put_back == nullptr) {
      EXPECT_EQ(now, nullptr) << "remembered \"" << c.remembered << "\"";
    } else {
      ASSERT_NE(now, nullptr) << "remembered \"" << c.remembered << "\"";
      EXPECT_STREQ(now, c.put_back);
    }
    EXPECT_EQ(std::getenv("QUELVORIN_HEAP_RESTARTED"), nullptr);
  }
}

}  // namespace
}  // namespace qv
