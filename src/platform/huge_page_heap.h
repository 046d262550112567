// Taking the heap in 2 MB pages. A large call — a 100,000-row workbook read is some 200 MB of rows and then
// as much JSON text — spends most of its time not reading or writing but taking fresh memory a 4 kB page
// at a time: every first touch of a page is a fault, over a hundred thousand of them per call, and each is
// far dearer under a hypervisor. With transparent huge pages the system gives 2 MB pages to memory that
// asks for them, but glibc's malloc asks only when its glibc.malloc.hugetlb tunable says so, and tunables
// are read from GLIBC_TUNABLES as the program is loaded, before main. It asks only for its main heap and
// for large blocks, not for the heaps of the arenas it gives other threads, and calls run on threads of
// their own. One arena (glibc.malloc.arena_max=1) gave every call huge pages, but made concurrent calls
// wait on its lock: eight senders of single rows went no faster than one. So the tuned program keeps a few
// arenas (glibc.malloc.arena_max=8): concurrent sends scale, and a large call, whose own blocks of a
// megabyte and more are still taken in huge pages, stays well within what it may take.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Starts the program again, once, in the same process (same id, descriptors and arguments), with
// glibc's malloc tuned as above — when the system gives huge pages only on request and GLIBC_TUNABLES does
// not set those two tunables already. In the restarted program it puts GLIBC_TUNABLES back as the caller
// had it, so programs it starts are not tuned. Returns when the program goes on as it is: already
// restarted, nothing to gain, or the restart failed. Call first thing in main, before any thread starts.
void RestartWithHugePageHeap(char** argv);

// The GLIBC_TUNABLES value to restart with, given the caller's (nullptr when unset) and the system's
// transparent huge page mode (the contents of /sys/kernel/mm/transparent_hugepage/enabled); "" when a
// restart gains nothing.
std::string HugePageTunables(const char* caller_tunables, std::string_view huge_page_mode);

}  // namespace qv
