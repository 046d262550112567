// Eventually: waits for a condition another process or thread brings about, checking it every few
// milliseconds; false only when it has not come within the time, which is long so a busy machine never
// fails a test that would have passed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qv::test {

inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qv::test
