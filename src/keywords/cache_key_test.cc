/*
 * Tests that cache_key joins the filter and the version with an underscore, using "latest" when
 * there is no version. Also tests that is_cache_key agrees with it without building the key.
 */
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

TEST(CacheKey, ComparedWithoutBuilding) {
  struct Case {
    const char* key;
    const char* filter;
    std::optional<std::string_view> version;
    bool same;
  };
  // Both splits of "a_b_c" match the same key. "chat_latest" against filter "chat_latest" with an
  // empty version fails on length alone, since that needs 12 bytes and the key has 11. An empty
  // key needs at least the underscore and "latest".
  const Case cases[] = {
      {"chat_latest", "chat", std::nullopt, true},
      {"chat_latest", "chat", "latest", true},
      {"chat_beta", "chat", "beta", true},
      {"_", "", "", true},
      {"a_b_c", "a_b", "c", true},
      {"a_b_c", "a", "b_c", true},
      {"chat_latest", "chat", "", false},
      {"chat_latest", "chat", "latesT", false},
      {"chat_latest", "chaT", std::nullopt, false},
      {"chat-latest", "chat", std::nullopt, false},
      {"chat_latest", "chat_latest", "", false},
      {"chat_latest", "chat_", "latest", false},
      {"", "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_cache_key(c.key, c.filter, c.version), c.same)
        << c.key << " " << c.filter;
  }
}

}  // namespace
}  // namespace vurn::keywords
