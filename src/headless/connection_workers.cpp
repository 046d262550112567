#include "headless/connection_workers.h"

#include <system_error>

namespace qv::headless {

void ConnectionWorkers::Enqueue(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  ReapFinished();
  if (busy_ >= limit_) {
    waiting_.push_back(std::move(task));
    return;
  }
  auto& worker = workers_.emplace_back();
  ++busy_;
  try {
    worker.thread = std::thread([this, task = std::move(task), &worker]() mutable {
      Serve(std::move(task));
      std::lock_guard done_lock(mutex_);
      worker.done = true;
    });
  } catch (const std::system_error&) {
    // No thread to be had now (a process or memory limit): the connection waits for a running thread. With
    // none running it would wait for the next connection's thread, which retries.
    --busy_;
    workers_.pop_back();
    waiting_.push_back(std::move(task));
  }
}

void ConnectionWorkers::Serve(std::function<void()> task) {
  while (true) {
    task();
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --busy_;
      return;
    }
    task = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

void ConnectionWorkers::ReapFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void ConnectionWorkers::Shutdown() {
  std::list<Worker> workers;
  std::deque<std::function<void()>> orphans;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
    // Waiting connections whose thread could never be made: served here, so none is left open.
    if (busy_ == 0) orphans.swap(waiting_);
  }
  for (auto& task : orphans) task();
  for (auto& worker : workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

std::size_t ConnectionWorkers::Busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

std::size_t ConnectionWorkers::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace qv::headless
