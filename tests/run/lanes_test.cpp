// The lanes a send may use: halved on a refusal for load, paused for the wait Plex names, grown back by one
// per quiet spell, never above the lanes chosen.
#include <gtest/gtest.h>

#include <cstdint>

#include "run/lanes.h"

namespace qv::run {
namespace {

struct FakeClock {
  int64_t now = 100'000;
  LaneGauge::Clock Get() {
    return [this] { return now; };
  }
};

TEST(LaneGaugeTest, StartsWithEveryLaneChosenAndNoPause) {
  FakeClock clock;
  for (int most : {1, 2, 4, 8}) {
    LaneGauge gauge(most, clock.Get());
    EXPECT_EQ(gauge.Most(), most);
    EXPECT_EQ(gauge.Allowed(), most);
    EXPECT_EQ(gauge.PausedFor(), 0);
  }
  EXPECT_EQ(LaneGauge(0, clock.Get()).Allowed(), 1);
}

TEST(LaneGaugeTest, ARefusalHalvesTheLanesAndPausesForTheWaitNamed) {
  struct Case {
    int most;
    int after_one;
    int after_three;  // three refusals, each after the burst window
  };
  for (const Case& c : {Case{8, 4, 1}, Case{4, 2, 1}, Case{2, 1, 1}, Case{1, 1, 1}}) {
    SCOPED_TRACE(c.most);
    FakeClock clock;
    LaneGauge gauge(c.most, clock.Get());
    gauge.Refused(3'000);
    EXPECT_EQ(gauge.Allowed(), c.after_one);
    EXPECT_EQ(gauge.PausedFor(), 3'000);
    clock.now += 1'200;
    EXPECT_EQ(gauge.PausedFor(), 1'800);
    gauge.Refused(0);
    clock.now += kRefusalBurstMs;
    gauge.Refused(0);
    EXPECT_EQ(gauge.Allowed(), c.after_three);
  }
}

TEST(LaneGaugeTest, RefusalsOfOneBurstHalveOnceAndDoNotLengthenThePause) {
  FakeClock clock;
  LaneGauge gauge(8, clock.Get());
  gauge.Refused(2'000);
  for (int i = 0; i < 7; ++i) {
    clock.now += 100;
    gauge.Refused(5'000);
  }
  EXPECT_EQ(gauge.Allowed(), 4);
  EXPECT_EQ(gauge.PausedFor(), 2'000 - 700);
}

TEST(LaneGaugeTest, GrowsBackByOnePerQuietSpellAfterThePauseNeverAboveTheLanesChosen) {
  FakeClock clock;
  LaneGauge gauge(8, clock.Get());
  gauge.Refused(1'000);
  gauge.Refused(0);  // same burst
  clock.now += kRefusalBurstMs;
  gauge.Refused(0);
  EXPECT_EQ(gauge.Allowed(), 2);
  // Growth counts from the end of the pause of the second halving (none named): from now.
  clock.now += kLaneGrowthMs - 1;
  EXPECT_EQ(gauge.Allowed(), 2);
  clock.now += 1;
  EXPECT_EQ(gauge.Allowed(), 3);
  clock.now += 3 * kLaneGrowthMs;
  EXPECT_EQ(gauge.Allowed(), 6);
  clock.now += 100 * kLaneGrowthMs;
  EXPECT_EQ(gauge.Allowed(), 8);
}

TEST(LaneGaugeTest, GrowthWaitsForTheEndOfAPause) {
  FakeClock clock;
  LaneGauge gauge(4, clock.Get());
  gauge.Refused(10'000);
  EXPECT_EQ(gauge.Allowed(), 2);
  clock.now += 10'000 + kLaneGrowthMs - 1;
  EXPECT_EQ(gauge.Allowed(), 2);
  clock.now += 1;
  EXPECT_EQ(gauge.Allowed(), 3);
}

}  // namespace
}  // namespace qv::run
