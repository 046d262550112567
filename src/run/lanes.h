// LaneGauge: how many rows a send may have in flight from moment to moment, as the upload page decides it.
// When Plex says it is overloaded (a 429, or a 503 with Retry-After) the lanes in use are halved and no new
// row starts for the wait it asked for; they grow back by one for every kLaneGrowthMs without a refusal,
// never above the lanes chosen. Refusals closer together than kRefusalBurstMs halve the lanes once: every
// lane in flight meets the same limit at once.
//
// Threads: any (one mutex).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace qv::run {

inline constexpr int64_t kLaneGrowthMs = 5'000;
inline constexpr int64_t kRefusalBurstMs = 1'000;

class LaneGauge {
 public:
  using Clock = std::function<int64_t()>;  // milliseconds, steady

  // `most` below 1 counts as 1. No clock: the steady clock.
  explicit LaneGauge(int most, Clock clock = {});

  int Most() const { return most_; }
  // The lanes that may be in use now.
  int Allowed();
  // Milliseconds before a new row may start; 0 when one may now.
  int64_t PausedFor();
  // Plex refused a row for load and asked for `retry_after_ms` (0 when it named no wait).
  void Refused(int64_t retry_after_ms);

 private:
  void Grow(int64_t now);

  const int most_;
  Clock clock_;
  std::mutex mutex_;
  int allowed_;
  int64_t paused_until_ = 0;
  int64_t last_halving_;
  int64_t steady_since_;  // growth counts from here: the end of the last pause
};

}  // namespace qv::run
