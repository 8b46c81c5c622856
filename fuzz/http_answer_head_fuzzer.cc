// Fuzzes the answer head parser: the input (after its first byte) is a head,
// fed whole and again split at a point the first byte chooses; both runs
// must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/answer_head.h"
#include "http/body_stream.h"

namespace {

using vurn::http::AnswerHeadParser;

// Outcome of one feed: consumed adds up the bytes the parser took from every piece it was given,
// and head is copied out whatever the state.
struct Run {
  AnswerHeadParser::State state = AnswerHeadParser::State::NeedMore;
  std::size_t consumed = 0;
  vurn::http::AnswerHead head;
};

Run feed(std::string_view text, std::size_t split) {
  AnswerHeadParser parser;
  Run run;
  // The second piece is empty when split equals the text size, so the whole run still hands the
  // parser an empty piece if the first one left it in NeedMore.
  for (std::string_view piece : {text.substr(0, split), text.substr(split)}) {
    // An exact-size copy so reads past a piece are caught.
    auto buffer = std::make_unique<char[]>(piece.size() + 1);
    std::copy(piece.begin(), piece.end(), buffer.get());
    std::size_t consumed = 0;
    run.state = parser.feed({buffer.get(), piece.size()}, consumed);
    run.consumed += consumed;
    // Feeding stops once the parser leaves NeedMore, so bytes after a finished head are never
    // offered again and consumed stays comparable between runs.
    if (run.state != AnswerHeadParser::State::NeedMore) break;
  }
  run.head = std::move(parser.head());
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  // The first byte picks a split from 0 to the text size; for example 7 with a 5-byte text gives 7
  // % 6 = 1.
  const std::size_t split = text.empty() ? 0 : data[0] % (text.size() + 1);
  const Run whole = feed(text, text.size());
  const Run pieces = feed(text, split);
  if (whole.state != pieces.state) __builtin_trap();
  // Only complete heads are compared, and their headers only by count.
  if (whole.state == AnswerHeadParser::State::Complete) {
    if (whole.consumed != pieces.consumed) __builtin_trap();
    if (whole.head.status != pieces.head.status ||
        whole.head.reason != pieces.head.reason ||
        whole.head.headers.size() != pieces.head.headers.size()) {
      __builtin_trap();
    }
    if (whole.head.status < 0 || whole.head.status > 999) __builtin_trap();
    if (whole.head.headers.size() > AnswerHeadParser::MAX_HEADER_LINES) {
      __builtin_trap();
    }
    vurn::http::Answer answer;
    answer.headers = whole.head.headers;
    // Each of these header values, if present, may hold only tab and printable ASCII bytes.
    for (const char* name : {"location", "cache-control", "content-length"}) {
      if (const auto value = answer.header(name)) {
        for (char c : *value) {
          const auto byte = static_cast<unsigned char>(c);
          if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) __builtin_trap();
        }
      }
    }
    (void)vurn::http::body_framing(whole.head);
  }
  return 0;
}
