// OneWayGate: a call in a test waits on it until the test opens it, so a test can hold work in flight.
// (FakeHttps has a Gate of its own, which counts arrivals.)
#pragma once

#include <condition_variable>
#include <mutex>

namespace qv::test {

class OneWayGate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace qv::test
