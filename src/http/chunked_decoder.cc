/*
 * Decodes the chunked transfer coding incrementally with a byte-level state machine. All position
 * state lives in the object between calls, so input may be split anywhere. decode() copies chunk
 * data in bulk and steps through every other byte one at a time: the hex size, its extensions, the
 * line ends and the final empty line. Done and Error are sticky. After Done, the bytes that follow
 * the body are left unconsumed in `input`.
 */
#include "http/chunked_decoder.h"

#include <algorithm>
#include <limits>

#include "text/hex.h"

namespace vurn::http {

using text::hex_value;

void ChunkedDecoder::size_line_done() {
  // A zero size marks the last chunk, so only the empty trailer line may follow.
  if (size == 0) {
    state = State::Trailer;
  } else {
    remaining = size;
    state = State::Data;
  }
}

ChunkedDecoder::Result ChunkedDecoder::decode(std::string_view& input,
                                              std::string& out) {
  while (!input.empty()) {
    // Checked before each byte, so bytes after the body stay in `input`.
    if (state == State::Done) return Result::Done;
    if (state == State::Error) return Result::Error;
    if (state == State::Data) {
      // Copies as much of the chunk as this piece holds. With 5 bytes remaining and "hel"
      // available, 3 are taken and 2 remain.
      const std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(remaining, input.size()));
      out.append(input.substr(0, take));
      input.remove_prefix(take);
      remaining -= take;
      if (remaining == 0) state = State::DataCr;
      continue;
    }
    const char c = input.front();
    input.remove_prefix(1);
    const bool in_size_line = state == State::Size || state == State::SizeEnd ||
                              state == State::Extension ||
                              state == State::SizeLf;
    // Every byte of the size line is counted, including its CR and LF, so byte 4,097 of one line
    // is an error.
    if (in_size_line && ++size_line_bytes > MAX_SIZE_LINE) {
      state = State::Error;
      return Result::Error;
    }
    switch (state) {
      case State::Size: {
        const int digit = hex_value(c);
        if (digit >= 0) {
          // A size above max >> 4 would lose its top bits on the next shift. Sixteen hex digits
          // fit, and a seventeenth significant digit is refused. Leading zeros leave `size` at 0,
          // so they never trip this check.
          if (size > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            state = State::Error;
            break;
          }
          size = (size << 4) | static_cast<std::uint64_t>(digit);
          size_has_digit = true;
          break;
        }
        // A non-hex byte before any digit, such as a leading space or an empty line, is an error.
        if (!size_has_digit) {
          state = State::Error;
          break;
        }
        // Falls through so the byte that ended the digits is handled as the first byte after the
        // size.
        state = State::SizeEnd;
        [[fallthrough]];
      }
      case State::SizeEnd:
        if (c == ' ' || c == '\t') {
          // optional white space before an extension
        } else if (c == ';') {
          state = State::Extension;
        } else if (c == '\r') {
          state = State::SizeLf;
        } else if (c == '\n') {
          size_line_done();
        } else {
          state = State::Error;
        }
        break;
      // Every byte up to the LF is skipped, including CR, ';' and quotes. Only the line limit
      // bounds the extension.
      case State::Extension:
        if (c == '\n') size_line_done();
        break;
      case State::SizeLf:
        if (c == '\n') {
          size_line_done();
        } else {
          state = State::Error;
        }
        break;
      case State::DataCr:
        if (c == '\r') {
          state = State::DataLf;
          break;
        }
        [[fallthrough]];  // a bare line feed ends the chunk too
      case State::DataLf:
        // Resets the size and the line counter for the next chunk-size line.
        if (c == '\n') {
          state = State::Size;
          size = 0;
          size_has_digit = false;
          size_line_bytes = 0;
        } else {
          state = State::Error;
        }
        break;
      case State::Trailer:
        // Only an empty line is accepted, so any trailer field is refused.
        if (c == '\r') {
          state = State::TrailerLf;
        } else if (c == '\n') {
          state = State::Done;
        } else {
          state = State::Error;  // a trailer field
        }
        break;
      case State::TrailerLf:
        state = c == '\n' ? State::Done : State::Error;
        break;
      // Data is handled before the switch, and Done and Error return at the top of the loop.
      case State::Data:
      case State::Done:
      case State::Error:
        break;
    }
  }
  // The input is used up here, so the current state decides the result.
  if (state == State::Done) return Result::Done;
  if (state == State::Error) return Result::Error;
  return Result::NeedMore;
}

}  // namespace vurn::http
