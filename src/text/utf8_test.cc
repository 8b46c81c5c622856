#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/utf8_fast.h"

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
      {"\xF0\x8F\xBF\xBF", 0, 1},      // overlong four-byte form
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

// Unicode's table of well-formed byte sequences: each lead-byte range with
// the range its second byte must fall in; later bytes are 80..BF.
struct WellFormedRow {
  unsigned lead_first, lead_last, second_first, second_last;
  int width;
};
constexpr WellFormedRow WELL_FORMED[] = {
    {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2},
    {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
    {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4},
    {0xF4, 0xF4, 0x80, 0x8F, 4},
};

const WellFormedRow* row_for(unsigned lead) {
  for (const WellFormedRow& row : WELL_FORMED) {
    if (lead >= row.lead_first && lead <= row.lead_last) return &row;
  }
  return nullptr;  // C0, C1, F5..FF and bare continuations never lead
}

// Every lead byte with every second byte (later bytes valid), placed at
// several offsets inside ASCII so that it straddles the vector blocks, and
// at the very end. The answer and the error place must be the table's.
TEST(Utf8, EveryLeadWithEverySecondByte) {
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    const WellFormedRow* row = row_for(lead);
    for (unsigned second = 0; second <= 0xFF; ++second) {
      std::string sequence{static_cast<char>(lead), static_cast<char>(second)};
      if (row != nullptr && row->width > 2)
        sequence.append(row->width - 2, '\x80');
      const bool valid = row != nullptr && second >= row->second_first &&
                         second <= row->second_last;
      for (std::size_t offset : {0, 1, 13, 14, 15, 16, 29, 31}) {
        for (const char* after : {"", "tail text after it"}) {
          const std::string text = std::string(offset, 'a') + sequence + after;
          SCOPED_TRACE(testing::Message() << std::hex << lead << " " << second
                                          << " at " << std::dec << offset);
          const auto fast = validate_utf8(text);
          const auto reference = validate_utf8_bytewise(text);
          // Lead and second byte fine: valid only if the rest is too (a
          // second byte below 80 ends the sequence and is ASCII itself).
          if (valid) {
            EXPECT_FALSE(fast.has_value());
            EXPECT_FALSE(reference.has_value());
          } else {
            ASSERT_TRUE(fast.has_value());
            ASSERT_TRUE(reference.has_value());
            EXPECT_EQ(fast->valid_up_to, offset);
            EXPECT_EQ(fast->valid_up_to, reference->valid_up_to);
            EXPECT_EQ(fast->error_len, reference->error_len);
          }
        }
      }
    }
  }
}

// Third and fourth bytes must be continuations; a sequence cut short by the
// end of the text is incomplete wherever the end falls.
TEST(Utf8, LaterBytesAndTruncation) {
  const std::string sequences[] = {"\xE2\x82\xAC", "\xED\x9F\xBF",
                                   "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"};
  for (const std::string& sequence : sequences) {
    for (std::size_t offset = 0; offset < 20; ++offset) {
      const std::string pad(offset, 'x');
      for (std::size_t k = 2; k < sequence.size(); ++k) {
        for (const char bad : {'\x7F', '\xC0', '\x00'}) {
          std::string text = pad + sequence + "z";
          text[offset + k] = bad;
          SCOPED_TRACE(testing::Message() << offset << " byte " << k);
          const auto error = validate_utf8(text);
          ASSERT_TRUE(error.has_value());
          EXPECT_EQ(error->valid_up_to, offset);
          EXPECT_EQ(error->error_len, k);
        }
      }
      for (std::size_t cut = 1; cut < sequence.size(); ++cut) {
        const std::string text = pad + sequence.substr(0, cut);
        SCOPED_TRACE(testing::Message() << offset << " cut " << cut);
        const auto error = validate_utf8(text);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->valid_up_to, offset);
        EXPECT_EQ(error->error_len, std::nullopt);
      }
    }
  }
}

// A C string's length and UTF-8 check in one pass: the same answer as
// strlen and validate_utf8 wherever the string starts in its 16-byte block,
// whatever bytes lie before it in that block or after its NUL (an open
// lead before, stray continuations after), and wherever a sequence falls
// against the block edges or the NUL.
TEST(Utf8, CStringLengthAndCheck) {
  const std::string a14(14, 'a'), a15(15, 'a'), a16(16, 'a'), a31(31, 'a');
  const std::string texts[] = {
      "",
      "a",
      a15,
      a16,
      a16 + "b",
      a31 + "b",
      "caf\xC3\xA9",
      a14 + "\xE2\x82\xAC",      // across a block edge
      a15 + "\xF0\x9F\x98\x80",  // likewise
      a31 + "\xC3\xA9 end",
      "\xD0\xBA\xD0\xBE\xD1\x82 " + a16,
      "x\xE2\x82",   // cut by the NUL
      a15 + "\xE2",  // cut by the NUL at a block edge
      a16 + "\xF0\x9F\x98",
      "\xFF",
      a16 + "\xED\xA0\x80",  // surrogate
      a14 + "\x80 continuation alone",
  };
  const std::string befores[] = {std::string(16, '\xE2'),
                                 std::string(16, '\xFF')};
  for (const std::string& text : texts) {
    const bool valid = !validate_utf8_bytewise(text).has_value();
    for (std::size_t offset = 0; offset < 16; ++offset) {
      for (const std::string& before : befores) {
        alignas(16) char buffer[96];
        std::memset(buffer, '\x80', sizeof buffer);
        std::memcpy(buffer, before.data(), offset);
        std::memcpy(buffer + offset, text.data(), text.size());
        buffer[offset + text.size()] = '\0';
        SCOPED_TRACE(testing::Message() << "offset " << offset << " text "
                                        << testing::PrintToString(text));
        const CStringCheck checked = check_c_string(buffer + offset);
        EXPECT_EQ(checked.length, text.size());
        EXPECT_EQ(checked.valid, valid);
        // The vector pass itself, which a sanitizer build does not use for
        // check_c_string (its blocks all lie inside the buffer here).
        if (const auto blocks = check_c_string_blocks(buffer + offset)) {
          EXPECT_EQ(blocks->length, text.size());
          EXPECT_EQ(blocks->valid, valid);
        }
      }
    }
  }
}

TEST(Utf8, DescribesErrors) {
  EXPECT_EQ(describe({3, 1}), "invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_EQ(describe({5, std::nullopt}),
            "incomplete utf-8 byte sequence from index 5");
}

}  // namespace
}  // namespace vurn::text
