/*
 * Checks lifetime_seconds against a table of Cache-Control values, each with the seconds it should
 * give, and then checks an absent header; rows with no usable max-age expect 3600, the default.
 */
#include "keywords/cache_control.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::keywords {
namespace {

TEST(CacheControl, LifetimeFromHeaderValue) {
  struct Case {
    std::string value;
    std::uint64_t seconds;
  };
  // "max-age=60=30" gives 60 because the argument is cut at a second '='. "max-age=60, max-stale"
  // gives 3600 because a max-stale without a number makes the whole header disregarded, even after
  // a good max-age.
  const Case cases[] = {
      {"max-age=60", 60},
      {"private, max-age=60", 60},
      {"max-age = 60", 60},
      // A tab is white space too, before or after the number.
      {"max-age=\t60", 60},
      {"max-age=60\t", 60},
      {"max-age\t=\t60\t, private", 60},
      {"max-age=\t+7\t", 7},
      {"max-age=+60", 60},
      {"max-age=007", 7},
      {"max-age=60=30", 60},
      {"max-age=60, max-age=30", 30},
      {"max-age=0", 0},
      {"public,,max-age=5,", 5},
      {"max-age=18446744073709551615", 18446744073709551615ULL},
      {"no-store, max-age=9", 9},
      {"private, max-stale=10, min-fresh=+3, max-age=12", 12},
      {"max-age=60; private", 3600},
      {"no-cache", 3600},
      {"s-maxage=60", 3600},
      {"Max-Age=60", 3600},
      {"max-age=", 3600},
      {"max-age", 3600},
      {"max-age=+", 3600},
      {"max-age=-5", 3600},
      {"max-age=\"60\"", 3600},
      {"max-age=6.0", 3600},
      {"max-age=6 0", 3600},
      {"max-age=6\t0", 3600},
      {"max-age=60, max-stale", 3600},
      {"max-age=60, min-fresh=x", 3600},
      {"max-age=18446744073709551616", 3600},
      {"max-age=99999999999999999999", 3600},
      {"", 3600},
      {"private", 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(lifetime_seconds(c.value), c.seconds);
  }
  EXPECT_EQ(lifetime_seconds(std::nullopt), CACHE_EXPIRATION_DEFAULT);
}

}  // namespace
}  // namespace vurn::keywords
