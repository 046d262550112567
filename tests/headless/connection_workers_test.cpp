// The host's connection threads: one per connection up to a limit, then waiting in turn, nothing lost; a
// thread that cannot be made (a process's task limit) refuses the connection instead of ending the host.
#include "headless/connection_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv::headless {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionWorkers, RunsAtMostTheLimitAtOnceAndEveryWaitingConnectionLater) {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int running = 0, most = 0, finished = 0;
  {
    ConnectionWorkers workers(2);
    for (int i = 0; i < 7; ++i) {
      ASSERT_FALSE(workers.Enqueue([&] {
        std::unique_lock lock(mutex);
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --running;
        ++finished;
        changed.notify_all();
      }));
    }
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return running == 2; }));
    }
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

// Threads to be had until `available` are running, as under a task limit; the rest fail as std::thread does.
ConnectionWorkers::ThreadStarter LimitedThreads(std::atomic<int>& available) {
  return [&available](std::function<void()> body) {
    if (available.fetch_sub(1) <= 0) {
      ++available;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread([&available, body = std::move(body)] {
      body();
      ++available;
    });
  };
}

TEST(ConnectionWorkers, AThreadThatCannotBeMadeRefusesItsTaskOrLetsItWaitAndNeverLosesIt) {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int running = 0, finished = 0;
  auto task = [&](int) {
    return [&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      ++finished;
      changed.notify_all();
    };
  };
  std::atomic<int> available{0};
  {
    ConnectionWorkers workers(8, 2, LimitedThreads(available));
    // No thread at all, none running: refused, handed back whole and never run.
    auto refused = workers.Enqueue(task(0));
    ASSERT_TRUE(refused) << "a refused task must be handed back";
    EXPECT_EQ(workers.Busy(), 0u);
    EXPECT_EQ(workers.Waiting(), 0u);

    // Two threads to be had: two run, two wait for them, the rest are refused.
    available = 2;
    int refusals = 0;
    for (int i = 0; i < 6; ++i) {
      if (workers.Enqueue(task(i))) ++refusals;
    }
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return running == 2; }));
    }
    EXPECT_EQ(workers.Busy(), 2u);
    EXPECT_EQ(workers.Waiting(), 2u);
    EXPECT_EQ(refusals, 2);
    {
      std::lock_guard lock(mutex);
      open = true;
      changed.notify_all();
    }
    refused();  // the caller may still run (or close) what was refused
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return finished == 5; })) << finished;
  }
}

}  // namespace
}  // namespace qv::headless
