#include "keywords/wall_time.h"

#include <gtest/gtest.h>

namespace vurn::keywords {
namespace {

TEST(WallTime, AddsOrSaturates) {
  EXPECT_EQ(add_seconds_saturating({100, 5}, 60), (WallTime{160, 5}));
  EXPECT_EQ(add_seconds_saturating({-100, 5}, 60), (WallTime{-40, 5}));
  EXPECT_EQ(add_seconds_saturating({1'700'000'000, 1}, UINT64_MAX),
            WALL_TIME_MAX);
  EXPECT_EQ(add_seconds_saturating({1, 0}, INT64_MAX), WALL_TIME_MAX);
  EXPECT_EQ(add_seconds_saturating({0, 0}, INT64_MAX),
            (WallTime{INT64_MAX, 0}));
  EXPECT_EQ(add_seconds_saturating({-1, 0},
                                   static_cast<std::uint64_t>(INT64_MAX) + 1),
            (WallTime{INT64_MAX, 0}));
}

TEST(WallTime, OrdersBySecondsThenNanos) {
  EXPECT_LT((WallTime{1, 999'999'999}), (WallTime{2, 0}));
  EXPECT_LT((WallTime{2, 0}), (WallTime{2, 1}));
  EXPECT_FALSE((WallTime{2, 1}) < (WallTime{2, 1}));
}

TEST(WallTime, SystemClockBeforeAgreesWithTheExactClock) {
  const WallTime now = system_now();
  EXPECT_TRUE(system_clock_before(WALL_TIME_MAX));
  EXPECT_TRUE(system_clock_before(add_seconds_saturating(now, 3600)));
  EXPECT_FALSE(system_clock_before(WallTime{0, 0}));
  EXPECT_FALSE(system_clock_before(WallTime{now.seconds - 3600, 0}));
  // Within the margin the exact clock decides: a deadline that has just
  // passed, though the coarse clock may not have reached it yet.
  EXPECT_FALSE(system_clock_before(now));
}

}  // namespace
}  // namespace vurn::keywords
