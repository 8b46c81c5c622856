/*
 * Checks that c_vurn_keywords_error_name gives each result code its name and answers "Unknown" for
 * every other value: zero, positive codes, -8, both int64 extremes, and a value whose low 32 bits
 * alone would read as -1, so the range test must use all 64 bits. It also checks that the version
 * macros, their dotted join and c_vurn_keywords_version agree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vurn/keywords_c.h"

namespace {

TEST(CErrorName, EveryCodeAndTheRest) {
  const struct {
    std::int64_t code;
    const char* name;
  } cases[] = {
      {VURN_KEYWORDS_AUTH_OR_URL_MISSING, "AuthOrUrlMissing"},
      {VURN_KEYWORDS_INVALID_CREDENTIALS, "InvalidCredentials"},
      {VURN_KEYWORDS_CACHE_REFRESH_ERROR, "CacheRefreshError"},
      {VURN_KEYWORDS_PARSE_ERROR, "ParseError"},
      {VURN_KEYWORDS_INVALID_URL, "InvalidUrl"},
      {VURN_KEYWORDS_INVALID_INPUT, "InvalidInput"},
      {VURN_KEYWORDS_INVALID_PATTERN, "InvalidPattern"},
      {1, "Unknown"},
      {0, "Unknown"},
      {-8, "Unknown"},
      {INT64_MIN, "Unknown"},
      {INT64_MAX, "Unknown"},
      {-1 - (std::int64_t{1} << 32), "Unknown"},  // -1 in its low 32 bits
  };
  for (const auto& c : cases) {
    // Streaming c.code into the failure message names the case that went wrong.
    EXPECT_STREQ(c_vurn_keywords_error_name(c.code), c.name) << c.code;
  }
}

TEST(CVersion, MacrosAndFunctionAgree) {
  const std::string joined = std::to_string(VURN_KEYWORDS_VERSION_MAJOR) + "." +
                             std::to_string(VURN_KEYWORDS_VERSION_MINOR) + "." +
                             std::to_string(VURN_KEYWORDS_VERSION_PATCH);
  EXPECT_EQ(joined, VURN_KEYWORDS_VERSION_STRING);
  EXPECT_STREQ(c_vurn_keywords_version(), VURN_KEYWORDS_VERSION_STRING);
  EXPECT_STREQ(c_vurn_keywords_version(), VURN_VERSION);  // the project's own
}

}  // namespace
