#include "headless/connection_workers.h"

#include <system_error>

namespace qv::headless {

ConnectionWorkers::ConnectionWorkers(std::size_t limit, std::size_t max_waiting, ThreadStarter start_thread)
    : limit_(limit), max_waiting_(max_waiting), start_thread_(std::move(start_thread)) {
  if (!start_thread_) start_thread_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

std::function<void()> ConnectionWorkers::Enqueue(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  ReapFinished();
  if (busy_ >= limit_) return Wait(std::move(task));
  auto& worker = workers_.emplace_back();
  // The task stays with the worker until its thread runs: a thread that cannot be made leaves it here.
  worker.first = std::move(task);
  ++busy_;
  try {
    worker.thread = start_thread_([this, &worker] {
      Serve(std::move(worker.first));
      std::lock_guard done_lock(mutex_);
      worker.done = true;
    });
  } catch (const std::system_error&) {
    --busy_;
    task = std::move(worker.first);
    workers_.pop_back();
    // With no thread running, none would ever take it from the waiting list.
    if (busy_ == 0) return task;
    return Wait(std::move(task));
  }
  return {};
}

std::function<void()> ConnectionWorkers::Wait(std::function<void()> task) {
  if (waiting_.size() >= max_waiting_) return task;
  waiting_.push_back(std::move(task));
  return {};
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
