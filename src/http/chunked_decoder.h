// Decoder for the chunked transfer coding of HTTP/1.1 (RFC 9112 section 7.1),
// fed in pieces as they arrive. Chunk extensions are skipped; a trailer
// section must be empty (trailer fields are refused). A bare LF is accepted
// wherever CR LF ends a line. Chunk sizes up to 2^64-1. A chunk-size line,
// extensions and white space included, holds at most 4,096 bytes, so a
// server cannot stretch one line for ever. Thread-compatible.
#ifndef VURN_HTTP_CHUNKED_DECODER_H_
#define VURN_HTTP_CHUNKED_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vurn::http {

class ChunkedDecoder {
 public:
  static constexpr std::size_t MAX_SIZE_LINE = 4096;  // its line end included

  enum class Result {
    NeedMore,  // all input consumed; the body is not complete
    Done,      // the last chunk and the empty trailer were consumed
    Error,     // the framing is broken; do not call again
  };

  // Consumes bytes from the front of `input` and appends chunk data to
  // `out`. On Done, `input` keeps the bytes after the body.
  Result decode(std::string_view& input, std::string& out);

 private:
  enum class State {
    Size,       // hex digits of the chunk size
    SizeEnd,    // white space, ';' or the line end after the size
    Extension,  // skipped up to the line end
    SizeLf,     // LF after the CR of the size line
    Data,       // chunk data
    DataCr,     // CR (or LF) after the data
    DataLf,     // LF after that CR
    Trailer,    // the empty line after the last chunk
    TrailerLf,  // its LF
    Done,
    Error,
  };

  // Called at the end of a size line.
  void size_line_done();

  State state = State::Size;
  std::uint64_t size = 0;
  bool size_has_digit = false;
  std::size_t size_line_bytes = 0;  // of the current chunk-size line
  std::uint64_t remaining = 0;
};

}  // namespace vurn::http

#endif  // VURN_HTTP_CHUNKED_DECODER_H_
