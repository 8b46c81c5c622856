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

}  // namespace
}  // namespace vurn::keywords
