/*
 * Tests ChunkedDecoder by feeding each text either whole or one byte at a time, which checks that
 * state survives any split. Each piece is copied into a heap buffer of exactly its size, so the
 * decoder sees no bytes beyond its view. The helper also rebuilds the input left after Done or
 * Error, so tests can check what follows the body.
 */
#include "http/chunked_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vurn::http {
namespace {

struct Decoded {
  ChunkedDecoder::Result result;
  std::string body;
  std::string rest;  // input left after Done
};

// Whole, or one byte at a time; each piece in an exact-size buffer.
Decoded decode(const std::string& text, bool byte_by_byte) {
  ChunkedDecoder decoder;
  // The result starts as NeedMore, so an empty text reports NeedMore without calling the decoder.
  Decoded decoded{ChunkedDecoder::Result::NeedMore, {}, {}};
  // A step of 1 feeds bytes singly, and a step of the whole size feeds everything at once.
  const std::size_t step =
      byte_by_byte ? 1 : std::max<std::size_t>(text.size(), 1);
  for (std::size_t at = 0; at < text.size(); at += step) {
    const std::size_t size = std::min(step, text.size() - at);
    auto buffer = std::make_unique<char[]>(size);
    std::copy_n(text.data() + at, size, buffer.get());
    std::string_view input(buffer.get(), size);
    decoded.result = decoder.decode(input, decoded.body);
    if (decoded.result != ChunkedDecoder::Result::NeedMore) {
      // What is left is the unconsumed part of the current piece plus every piece not yet fed.
      decoded.rest = std::string(input) + text.substr(at + size);
      break;
    }
  }
  return decoded;
}

TEST(ChunkedDecoder, Accepted) {
  struct Case {
    const char* text;
    const char* body;
  };
  // Data is taken by count, not by line, so the case whose chunk holds "\r\n\n" keeps those bytes
  // as data. The quoted extension with a ';' inside is skipped whole, and "000" is a last chunk
  // like "0".
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
      {"0\r\n\r\n", ""},
      {"A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      {"a\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      {"0005\r\nhello\r\n000\r\n\r\n", "hello"},
      {"5;name=value\r\nhello\r\n0;last\r\n\r\n", "hello"},
      {"5 ; a=\"q;uoted\" ;b\r\nhello\r\n0\r\n\r\n", "hello"},
      {"5\nhello\n0\n\n", "hello"},  // bare LF line ends
      {"3\r\n\r\n\n\r\n0\r\n\r\n", "\r\n\n"},
  };
  for (const Case& c : cases) {
    for (bool byte_by_byte : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.text << " byte_by_byte=" << byte_by_byte);
      const Decoded decoded = decode(c.text, byte_by_byte);
      EXPECT_EQ(decoded.result, ChunkedDecoder::Result::Done);
      EXPECT_EQ(decoded.body, c.body);
      EXPECT_EQ(decoded.rest, "");
    }
  }
}

TEST(ChunkedDecoder, BytesAfterTheBodyStay) {
  // The bytes after the final empty line must come back unconsumed, ready for whatever follows the
  // body.
  const Decoded decoded = decode("1\r\nx\r\n0\r\n\r\nHTTP/1.1", false);
  EXPECT_EQ(decoded.result, ChunkedDecoder::Result::Done);
  EXPECT_EQ(decoded.rest, "HTTP/1.1");
}

TEST(ChunkedDecoder, Rejected) {
  // The last case pads the value 2^64 with leading zeros, which shows that only significant digits
  // count towards overflow. "helloX" fails because a line end must follow exactly 5 data bytes.
  const char* cases[] = {
      "\r\nhello\r\n0\r\n\r\n",    // no size
      "x\r\n",                     // not hex
      "-5\r\nhello\r\n",           // sign
      " 5\r\nhello\r\n",           // leading space
      "5x\r\nhello\r\n",           // junk after the size
      "5\rhello\r\n",              // CR without LF
      "5\r\nhelloX\r\n0\r\n\r\n",  // data longer than its size
      "5\r\nhello\r\r\n",          // CR not followed by LF
      "0\r\nTrailer: x\r\n\r\n",   // trailer fields are refused
      "0\r\n\rx",                  // broken final line
      "10000000000000000\r\n",     // 2^64: too large
      "00000000000000000010000000000000000\r\n",
  };
  for (const char* text : cases) {
    for (bool byte_by_byte : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << text << " byte_by_byte=" << byte_by_byte);
      EXPECT_EQ(decode(text, byte_by_byte).result,
                ChunkedDecoder::Result::Error);
    }
  }
}

TEST(ChunkedDecoder, IncompleteNeedsMore) {
  // An empty input, a size without its line end, partial data and an unfinished trailer all wait
  // for more bytes. The largest possible size, sixteen f digits, is accepted and then waits for
  // its data.
  const char* cases[] = {"",
                         "5",
                         "5\r\nhel",
                         "5\r\nhello",
                         "5\r\nhello\r\n",
                         "0\r\n",
                         "0\r\n\r",
                         "ffffffffffffffff\r\nabc"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode(text, false).result, ChunkedDecoder::Result::NeedMore);
  }
}

}  // namespace
}  // namespace vurn::http
