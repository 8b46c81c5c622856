#include "url/punycode.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::url {
namespace {

TEST(Punycode, EncodesAndDecodesSamples) {
  struct Case {
    std::u32string text;
    const char* encoded;
  };
  const Case cases[] = {
      {U"b\u00FCcher", "bcher-kva"},
      {U"\u00DF", "zca"},
      {U"-\u2020", "--xhn"},
      // RFC 3492 section 7.1 (A) Arabic (Egyptian) and (L) Japanese.
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648"
       U"\u0634\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"\U0001F600", "e28h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(punycode_encode(c.text), c.encoded);
    EXPECT_EQ(punycode_decode(c.encoded), c.text);
  }
}

TEST(Punycode, RejectsInvalidInput) {
  const char* const cases[] = {
      "a",             // decodes past U+0080 only with a complete number
      "\xC3\xA9-abc",  // non-ASCII basic code point
      "abc-9",         // truncated variable-length integer
      "a!b",           // not a digit
      "99999999999",   // overflow
      "99999a",        // U+48A3C1, beyond U+10FFFF
  };
  for (const char* input : cases) {
    SCOPED_TRACE(input);
    const auto decoded = punycode_decode(input);
    // "a" decodes to U+0080, which IDNA then disallows; all others fail here.
    if (std::string(input) == "a") {
      EXPECT_EQ(decoded, std::u32string(1, 0x80));
    } else {
      EXPECT_FALSE(decoded.has_value());
    }
  }
}

}  // namespace
}  // namespace vurn::url
