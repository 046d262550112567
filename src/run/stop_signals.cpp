#include "run/stop_signals.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace qv::run {
namespace {

std::atomic<bool> stop_requested{false};

}  // namespace

void WatchStopSignals(sigset_t signals, std::function<void()> on_stop) {
  // Detached: it waits for a signal for as long as the process lives, and holds nothing that needs ending.
  std::thread([signals, on_stop = std::move(on_stop)] {
    for (;;) {
      int received = 0;
      if (sigwait(&signals, &received) != 0) continue;
      if (stop_requested.exchange(true)) continue;
      std::fprintf(stderr, "quelvorin-run: %s: no new row is sent; the run ends once the row in flight is answered\n",
                   received == SIGINT ? "SIGINT" : "SIGTERM");
      std::fflush(stderr);
      if (on_stop) on_stop();
    }
  }).detach();
}

bool StopRequested() { return stop_requested.load(); }

}  // namespace qv::run
