// The host's connection threads: one per connection up to a limit, then waiting in turn, nothing lost.
#include "headless/connection_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv::headless {
namespace {

using namespace std::chrono_literals;

// Seven jobs share two threads, and each blocks until open is set, so the counts can be checked
// while none can finish.
TEST(ConnectionWorkers, RunsAtMostTheLimitAtOnceAndEveryWaitingConnectionLater) {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int running = 0, most = 0, finished = 0;
  {
    // The inner scope destroys the workers while the mutex and condition the jobs refer to still
    // exist, and before most is read.
    ConnectionWorkers workers(2);
    for (int i = 0; i < 7; ++i) {
      workers.Enqueue([&] {
        std::unique_lock lock(mutex);
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --running;
        ++finished;
        changed.notify_all();
      });
    }
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return running == 2; }));
    }
    // Two of the seven hold a thread, which leaves 7 - 2 = 5 waiting.
    EXPECT_EQ(workers.Busy(), 2u);
    EXPECT_EQ(workers.Waiting(), 5u);
    {
      std::lock_guard lock(mutex);
      open = true;
      changed.notify_all();
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return finished == 7; }));
  }
  EXPECT_EQ(most, 2);
}

}  // namespace
}  // namespace qv::headless
