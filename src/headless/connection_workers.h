// The threads that serve the host's connections. A bridge call may run for minutes (a chunked send) and an
// event stream stays open for the page's life, so each connection gets a thread of its own — up to a limit:
// beyond it (thousands of idle connections from someone without the token) connections wait their turn, as
// many as the waiting list holds, instead of making the process run out of threads. A thread that cannot be
// made (a process or memory limit) is never fatal either: its connection waits for a running thread, or,
// with none running or no room to wait, is handed back to be refused.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

namespace qv::headless {

class ConnectionWorkers {
 public:
  // Enough for every page and script a user runs at once, many times over.
  static constexpr std::size_t kDefaultLimit = 256;
  static constexpr std::size_t kNoWaitingLimit = std::numeric_limits<std::size_t>::max();
  // Makes a thread that runs `body`; throws std::system_error when none can be made, as std::thread does.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  explicit ConnectionWorkers(std::size_t limit = kDefaultLimit, std::size_t max_waiting = kNoWaitingLimit,
                             ThreadStarter start_thread = {});
  ~ConnectionWorkers() { Shutdown(); }
  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

  // Runs `task` on a thread of its own when fewer than the limit are busy, else as soon as one is free.
  // Returns the task, not run, when it is refused (no room to wait, or no thread to be had and none
  // running); an empty function when it was taken.
  [[nodiscard]] std::function<void()> Enqueue(std::function<void()> task);
  // Runs what is waiting, then joins every thread.
  void Shutdown();
  // Threads serving a connection right now, and connections waiting for one.
  std::size_t Busy() const;
  std::size_t Waiting() const;

 private:
  struct Worker {
    std::thread thread;
    std::function<void()> first;  // the task the thread starts with, until it has taken it
    bool done = false;
  };

  void Serve(std::function<void()> task);
  void ReapFinished();  // with mutex_ held
  std::function<void()> Wait(std::function<void()> task);  // with mutex_ held

  const std::size_t limit_;
  const std::size_t max_waiting_;
  ThreadStarter start_thread_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
  std::list<Worker> workers_;
  std::size_t busy_ = 0;
};

}  // namespace qv::headless
