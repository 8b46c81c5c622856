// Fuzzes the chunked decoder: the first two bytes choose split points, the
// rest is the encoded body. Decoding whole and in the three pieces must give
// the same result and the same data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/chunked_decoder.h"

namespace {

using vurn::http::ChunkedDecoder;

// Outcome of one decode, with rest counting the unread input once the decoder stops.
struct Run {
  ChunkedDecoder::Result result = ChunkedDecoder::Result::NeedMore;
  std::string body;
  std::size_t rest = 0;  // input left after Done
};

Run decode(std::string_view text, std::size_t first, std::size_t second) {
  ChunkedDecoder decoder;
  Run run;
  // The pieces assume first is not above second, which the caller ensures.
  const std::string_view pieces[] = {text.substr(0, first),
                                     text.substr(first, second - first),
                                     text.substr(second)};
  std::size_t seen = 0;
  for (std::string_view piece : pieces) {
    auto buffer = std::make_unique<char[]>(piece.size() + 1);
    std::copy(piece.begin(), piece.end(), buffer.get());
    std::string_view input(buffer.get(), piece.size());
    seen += piece.size();
    run.result = decoder.decode(input, run.body);
    if (run.result != ChunkedDecoder::Result::NeedMore) {
      // What decode left in this piece plus every byte not yet fed: for a 20-byte text split 5 and
      // 10, Done with 2 bytes left in the second piece gives 2 + (20 - 10) = 12.
      run.rest = input.size() + (text.size() - seen);
      break;
    }
  }
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2,
                              size - 2);
  std::size_t a = data[0] % (text.size() + 1);
  std::size_t b = data[1] % (text.size() + 1);
  // The swap keeps second - first from wrapping around.
  if (a > b) std::swap(a, b);
  const Run whole = decode(text, text.size(), text.size());
  const Run split = decode(text, a, b);
  if (whole.result != split.result) __builtin_trap();
  // Only an Error result may leave the bodies different.
  if (whole.result != ChunkedDecoder::Result::Error &&
      whole.body != split.body) {
    __builtin_trap();
  }
  if (whole.result == ChunkedDecoder::Result::Done &&
      whole.rest != split.rest) {
    __builtin_trap();
  }
  // The decoded body can never be longer than the encoded text.
  if (whole.body.size() > text.size()) __builtin_trap();
  return 0;
}
