/*
 * Tests the answer head parser and the header lookup. parse feeds the input whole or in fixed-size
 * pieces, each in a heap buffer of exactly its size, and stops at the first state other than
 * NeedMore while summing the consumed bytes. The same expectations therefore check line buffering
 * across calls and that the parser reads no byte past its input.
 */
#include "http/answer_head.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vurn::http {
namespace {

struct Parsed {
  AnswerHeadParser::State state;
  AnswerHead head;
  std::size_t consumed = 0;  // of the whole input
};

// Feeds `text` whole or in pieces of `piece` bytes, each piece copied into a
// buffer of exactly its size so the address sanitizer sees over-reads.
Parsed parse(const std::string& text, std::size_t piece = 0) {
  AnswerHeadParser parser;
  Parsed result{AnswerHeadParser::State::NeedMore, {}, 0};
  // A piece of 0 means one call with the whole text; an empty text makes no call and leaves the
  // state at NeedMore.
  const std::size_t step = piece == 0 ? text.size() : piece;
  for (std::size_t at = 0; at < text.size(); at += step) {
    const std::size_t size = std::min(step, text.size() - at);
    auto buffer = std::make_unique<char[]>(size);
    std::copy_n(text.data() + at, size, buffer.get());
    std::size_t consumed = 0;
    result.state = parser.feed({buffer.get(), size}, consumed);
    result.consumed += consumed;
    if (result.state != AnswerHeadParser::State::NeedMore) break;
  }
  // Taken after the loop, so the head reflects whatever the parser reached, even on failure.
  result.head = std::move(parser.head());
  return result;
}

TEST(AnswerHead, StatusLines) {
  struct Case {
    const char* line;
    int status;
    const char* reason;
  };
  // Accepted cases: a missing or blank reason gives "", and inner spaces of the reason survive
  // trimming.
  const Case accepted[] = {
      {"HTTP/1.1 200 OK", 200, "OK"},
      {"HTTP/1.0 404 Not Found", 404, "Not Found"},
      {"HTTP/1.1 200", 200, ""},
      {"HTTP/1.1 200 ", 200, ""},
      {"HTTP/1.1 999 x  y ", 999, "x  y"},
      {"HTTP/2x0 100 Continue", 100, "Continue"},  // the 7th place is free
      {"HTTP/9.9 000 zero", 0, "zero"},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.line);
    AnswerHead head;
    ASSERT_TRUE(parse_status_line(c.line, head));
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.reason, c.reason);
  }
  // Rejected cases: "HTTP/1.1  200" yields an empty code, "HTTP/11" and "HTTP/1.10" fail the
  // eight-character rule, and the prefix match is case-sensitive.
  const char* rejected[] = {
      "",
      "HTTP/1.1",
      "HTTP/1.1200 OK",
      "HTTP/1.1  200 OK",
      "HTTP/1.1 20 OK",
      "HTTP/1.1 2000 OK",
      "HTTP/1.1 2x0 OK",
      "HTTP/11 200 OK",
      "HTTP/1.10 200 OK",
      "http/1.1 200 OK",
      "HTTP/a.1 200 OK",
      "HTTP/1.b 200 OK",
      "ICY 200 OK",
      "HTTP/1.1 200 Caf\xc3\xa9",  // not ASCII
  };
  for (const char* line : rejected) {
    SCOPED_TRACE(line);
    AnswerHead head;
    EXPECT_FALSE(parse_status_line(line, head));
  }
}

TEST(AnswerHead, HeadWholeAndByteByByte) {
  const std::string text =
      "HTTP/1.1 301 Moved\r\n"
      "Location: /next\r\n"
      "bare-lf:  x \n"
      "Bad Name: dropped\r\n"
      " continuation dropped\r\n"
      "no colon line\r\n"
      "(paren): dropped\r\n"
      "Empty:\r\n"
      "\r\n"
      "BODY";
  // Pieces of 7 bytes split lines and CR LF pairs across calls, and pieces of 1 byte do so at
  // every position.
  for (std::size_t piece : {0u, 1u, 7u}) {
    SCOPED_TRACE(piece);
    const Parsed parsed = parse(text, piece);
    ASSERT_EQ(parsed.state, AnswerHeadParser::State::Complete);
    // Consumption stops after the empty line, leaving the four bytes of "BODY" for the body.
    EXPECT_EQ(parsed.consumed, text.size() - 4);  // the body stays
    EXPECT_EQ(parsed.head.version, "HTTP/1.1");
    EXPECT_EQ(parsed.head.status, 301);
    EXPECT_EQ(parsed.head.reason, "Moved");
    // Only three lines survive: a space in "Bad Name" and in the unindented line without a colon,
    // the leading space of the continuation and the parenthesis all drop lines.
    ASSERT_EQ(parsed.head.headers.size(), 3u);
    EXPECT_EQ(parsed.head.headers[0].name, "Location");
    // Values are stored raw after the colon; trimming happens only in header().
    EXPECT_EQ(parsed.head.headers[0].value, " /next");
    EXPECT_EQ(parsed.head.headers[1].name, "bare-lf");
    EXPECT_EQ(parsed.head.headers[1].value, "  x ");
    EXPECT_EQ(parsed.head.headers[2].name, "Empty");
  }
}

TEST(AnswerHead, Limits) {
  auto with_headers = [](int count) {
    std::string text = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < count; ++i)
      text += "X-" + std::to_string(i) + ": v\r\n";
    return text + "Dropped Line: not counted\r\n\r\n";
  };
  // The trailing dropped line is not counted, so exactly 100 headers still complete.
  EXPECT_EQ(parse(with_headers(100)).state, AnswerHeadParser::State::Complete);
  EXPECT_EQ(parse(with_headers(101)).state, AnswerHeadParser::State::Malformed);

  // A line may hold 102,400 bytes including its CR LF.
  auto with_line = [](std::size_t length) {
    // "X: " and CR LF add 5 bytes, so the line is exactly `length` bytes long; 102,400 hits
    // MAX_LINE exactly.
    std::string line = "X: " + std::string(length - 5, 'v') + "\r\n";
    return "HTTP/1.1 200 OK\r\n" + line + "\r\n";
  };
  for (std::size_t piece : {0u, 4096u}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(parse(with_line(102'400), piece).state,
              AnswerHeadParser::State::Complete);
    EXPECT_EQ(parse(with_line(102'401), piece).state,
              AnswerHeadParser::State::Malformed);
  }
  // An endless line without LF fails as soon as it is too long.
  const Parsed endless =
      parse("HTTP/1.1 200 OK\r\nX: " + std::string(200'000, 'v'), 1000);
  EXPECT_EQ(endless.state, AnswerHeadParser::State::Malformed);
}

TEST(AnswerHead, IncompleteHeadNeedsMore) {
  EXPECT_EQ(parse("HTTP/1.1 200 OK\r\nA: b\r\n").state,
            AnswerHeadParser::State::NeedMore);
  // The final CR has no LF yet, so it waits in the parser's buffer.
  EXPECT_EQ(parse("HTTP/1.1 200 OK\r\n\r").state,
            AnswerHeadParser::State::NeedMore);
  EXPECT_EQ(parse("HTTP/1.1 2").state, AnswerHeadParser::State::NeedMore);
}

TEST(AnswerHeader, Lookup) {
  Answer answer;
  // "value\r" keeps its CR, because trimming removes only space and tab, and the first "X-Dup"
  // value is invalid, so that header reads as absent.
  answer.headers = {
      {"Cache-Control", " \t max-age=60 \t"},
      {"cache-control", "max-age=30"},
      {"X-Empty", "  "},
      {"X-Ctl", "a\x01"},
      {"X-Del", "a\x7f"},
      {"X-Utf8", "caf\xc3\xa9"},
      {"X-Cr", "value\r"},
      {"X-Vt", "\x0bvalue"},
      {"X-Inner", "a \t b"},
      {"X-Dup", "\x01"},
      {"X-Dup", "second"},
  };
  struct Case {
    const char* name;
    const char* value;  // null: absent
  };
  const Case cases[] = {
      {"CACHE-CONTROL", "max-age=60"},  // the first of the name decides
      {"x-empty", ""},
      {"X-Ctl", nullptr},
      {"X-Del", nullptr},
      {"X-Utf8", nullptr},
      {"X-Cr", nullptr},
      {"X-Vt", nullptr},
      {"X-Inner", "a \t b"},
      {"X-Dup", nullptr},  // the later valid one is never consulted
      {"X-Missing", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = answer.header(c.name);
    if (c.value == nullptr) {
      EXPECT_FALSE(value.has_value());
    } else {
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(*value, c.value);
    }
  }
}

}  // namespace
}  // namespace vurn::http
