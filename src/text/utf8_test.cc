#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::text {
namespace {

TEST(Utf8, AcceptsValidText) {
  const char* cases[] = {"",
                         "plain ascii text",
                         "caf\xC3\xA9",
                         "\xE2\x82\xAC",
                         "\xF0\x9F\x98\x80",
                         "\xF4\x8F\xBF\xBF",
                         "\xED\x9F\xBF"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    const std::string copy(c);
    EXPECT_TRUE(is_valid_utf8(copy));
  }
}

TEST(Utf8, ReportsWhereAndHowItFails) {
  struct Case {
    std::string bytes;
    std::size_t valid_up_to;
    std::optional<std::size_t> error_len;
  };
  const Case cases[] = {
      {"ab\xFF", 2, 1},                // never a lead byte
      {"\xC0\xAF", 0, 1},              // overlong lead
      {"\xE0\x80\x80", 0, 1},          // overlong three-byte form
      {"\xED\xA0\x80", 0, 1},          // surrogate
      {"\xF4\x90\x80\x80", 0, 1},      // above U+10FFFF
      {"x\xE2\x82", 1, std::nullopt},  // truncated at the end
      {"x\xE2\x82z", 1, 2},            // truncated before another byte
      {"0123456789\x80", 10, 1},       // after the ASCII fast path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto error = validate_utf8(c.bytes);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->valid_up_to, c.valid_up_to);
    EXPECT_EQ(error->error_len, c.error_len);
  }
}

TEST(Utf8, DescribesErrors) {
  EXPECT_EQ(describe({3, 1}), "invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_EQ(describe({5, std::nullopt}),
            "incomplete utf-8 byte sequence from index 5");
}

}  // namespace
}  // namespace vurn::text
