#include "run/lanes.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace qv::run {
namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

LaneGauge::LaneGauge(int most, Clock clock)
    : most_(std::max(1, most)),
      clock_(clock ? std::move(clock) : Clock(SteadyMs)),
      allowed_(most_),
      last_halving_(std::numeric_limits<int64_t>::min() / 2),
      steady_since_(clock_()) {}

void LaneGauge::Grow(int64_t now) {
  while (allowed_ < most_ && now - steady_since_ >= kLaneGrowthMs) {
    ++allowed_;
    steady_since_ += kLaneGrowthMs;
  }
}

int LaneGauge::Allowed() {
  std::lock_guard lock(mutex_);
  Grow(clock_());
  return allowed_;
}

int64_t LaneGauge::PausedFor() {
  std::lock_guard lock(mutex_);
  return std::max<int64_t>(0, paused_until_ - clock_());
}

void LaneGauge::Refused(int64_t retry_after_ms) {
  std::lock_guard lock(mutex_);
  const int64_t now = clock_();
  Grow(now);
  // The rest of a burst was sent before the lanes narrowed: it neither narrows them again nor lengthens the
  // pause, which would idle the lanes long after Plex is ready again.
  if (now - last_halving_ < kRefusalBurstMs) return;
  allowed_ = std::max(1, (allowed_ + 1) / 2);
  last_halving_ = now;
  paused_until_ = std::max(paused_until_, now + std::max<int64_t>(0, retry_after_ms));
  steady_since_ = std::max(now, paused_until_);
}

}  // namespace qv::run
