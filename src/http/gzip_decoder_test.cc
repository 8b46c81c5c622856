/*
 * Checks GzipDecoder by feeding gzip data whole or in fixed-size pieces and requiring both every
 * decode() result and finish() to succeed. The decode helper copies each piece into its own
 * exact-size heap buffer, so a piece gives no access to the bytes that follow it in `data`. Round
 * trips cover empty, tiny and large texts; the rejection cases cover non-gzip input, cut streams,
 * altered trailers and trailing bytes.
 */
#include "http/gzip_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "tests/support/gzip.h"

namespace vurn::http {
namespace {

using vurn::test_support::gzip;

struct Decoded {
  bool ok;
  std::string body;
};

// Whole or in pieces of `step` bytes, each in an exact-size buffer.
Decoded decode(const std::string& data, std::size_t step) {
  GzipDecoder decoder;
  Decoded decoded{true, {}};
  // A step of 0 means the whole input in one call; the max with 1 keeps the step nonzero for empty
  // data, where the loop runs zero times and only finish() decides.
  if (step == 0) step = std::max<std::size_t>(data.size(), 1);
  for (std::size_t at = 0; at < data.size() && decoded.ok; at += step) {
    const std::size_t size = std::min(step, data.size() - at);
    auto buffer = std::make_unique<char[]>(size);
    std::copy_n(data.data() + at, size, buffer.get());
    // A failed call stops the loop, and the && below then skips finish().
    decoded.ok = decoder.decode({buffer.get(), size}, decoded.body) ==
                 GzipDecoder::Result::Ok;
  }
  decoded.ok = decoded.ok && decoder.finish();
  return decoded;
}

TEST(GzipDecoder, RoundTrips) {
  std::string large;
  for (int i = 0; i < 20000; ++i)
    large += "keyword " + std::to_string(i) + "\n";
  // The large text is 20000 lines, 268,890 bytes in all, so with step 100 it spans thousands of
  // pieces.
  const std::string cases[] = {"", "x", "{\"regex\":{}}", large};
  for (const std::string& text : cases) {
    for (std::size_t step : {0u, 1u, 100u}) {
      SCOPED_TRACE(testing::Message()
                   << text.size() << " bytes, step " << step);
      const Decoded decoded = decode(gzip(text), step);
      EXPECT_TRUE(decoded.ok);
      EXPECT_EQ(decoded.body, text);
    }
  }
}

TEST(GzipDecoder, ConcatenatedMembers) {
  const Decoded decoded = decode(gzip("one ") + gzip("two"), 3);
  EXPECT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.body, "one two");
}

TEST(GzipDecoder, Rejected) {
  const std::string good = gzip("some text that is long enough to matter");
  std::string bad_crc = good;
  // The gzip trailer is the CRC-32 and then the length, four little-endian bytes each, so size-6
  // flips a bit in the CRC's third byte and size-1 flips one in the length's last byte.
  bad_crc[bad_crc.size() - 6] ^= 1;
  std::string bad_length = good;
  bad_length[bad_length.size() - 1] ^= 1;
  struct Case {
    const char* name;
    std::string data;
  };
  // The two cut cases end inside the deflate data and inside the eight-byte trailer; the last case
  // requires bytes after a member to form a whole new member.
  const Case cases[] = {
      {"empty", ""},
      {"not gzip", "plain text"},
      {"zlib wrapper", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)},
      {"cut in the data", good.substr(0, good.size() / 2)},
      {"cut in the trailer", good.substr(0, good.size() - 3)},
      {"wrong crc", bad_crc},
      {"wrong length", bad_length},
      {"garbage after the member", good + "x"},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", step " << step);
      EXPECT_FALSE(decode(c.data, step).ok);
    }
  }
}

}  // namespace
}  // namespace vurn::http
