#include "keywords/cache_key.h"

#include <gtest/gtest.h>

namespace vurn::keywords {
namespace {

TEST(CacheKey, FilterUnderscoreVersionOrLatest) {
  EXPECT_EQ(cache_key("chat", std::nullopt), "chat_latest");
  EXPECT_EQ(cache_key("chat", "latest"), "chat_latest");
  EXPECT_EQ(cache_key("chat", "beta"), "chat_beta");
  EXPECT_EQ(cache_key("", ""), "_");
  // Different pairs that spell the same key share it.
  EXPECT_EQ(cache_key("a_b", "c"), cache_key("a", "b_c"));
}

}  // namespace
}  // namespace vurn::keywords
