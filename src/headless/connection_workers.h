// The threads that serve the host's connections. A bridge call may run for minutes (a chunked send) and an
// event stream stays open for the page's life, so each connection gets a thread of its own — up to a limit:
// beyond it (thousands of idle connections from someone without the token) connections wait their turn
// instead of making the process run out of threads. A thread that cannot be made is never fatal either:
// its connection waits for the next free thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace qv::headless {

class ConnectionWorkers {
 public:
  // Enough for every page and script a user runs at once, many times over.
  static constexpr std::size_t kDefaultLimit = 256;

  explicit ConnectionWorkers(std::size_t limit = kDefaultLimit) : limit_(limit) {}
  ~ConnectionWorkers() { Shutdown(); }
  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

  // Runs `task` on a thread of its own when fewer than the limit are busy, else as soon as one is free.
  void Enqueue(std::function<void()> task);
  // Runs what is waiting, then joins every thread.
  void Shutdown();
  // Threads serving a connection right now, and connections waiting for one.
  std::size_t Busy() const;
  std::size_t Waiting() const;

 private:
  void Serve(std::function<void()> task);
  void ReapFinished();  // with mutex_ held

  struct Worker {
    std::thread thread;
    bool done = false;
  };

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
  std::list<Worker> workers_;
  std::size_t busy_ = 0;
};

}  // namespace qv::headless
