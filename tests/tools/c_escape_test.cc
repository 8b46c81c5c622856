// How the checker shows texts: one line each, nothing a terminal obeys, and
// no two texts shown alike.
#include "c_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CEscape, EscapesWhatWouldBreakTheLine) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text, ok?", "plain text, ok?"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"\a\b\v\f", "\\a\\b\\v\\f"},
      {"back\\slash", "back\\\\slash"},
      // Octal keeps a following digit apart: \0331 is ESC then '1'.
      {"\x1b"
       "1",
       "\\0331"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"\x1f\x7f", "\\037\\177"},
      // Printable UTF-8 stays; C1 controls (U+0085, U+009B) do not.
      {"ätzend Дурак \xe2\x80\x8b \xf0\x9f\x98\x80",
       "ätzend Дурак \xe2\x80\x8b \xf0\x9f\x98\x80"},
      {"\xc2\x85\xc2\x9b\xc2\xa0", "\\u0085\\u009b\xc2\xa0"},
      // Bytes that are not UTF-8: stray, overlong, surrogate, too large, cut.
      {"\xff", "\\377"},
      {"\xc0\xaf", "\\300\\257"},
      {"\xed\xa0\x80", "\\355\\240\\200"},
      {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"},
      {"\xe2\x82", "\\342\\202"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vurn::tools::c_escaped(c.text), c.shown);
  }
}

}  // namespace
