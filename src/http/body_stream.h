// The answer body as a BodyStream: its extent decided from the answer head
// (chunked, a content length, until the server closes, or none), then the
// gzip content coding removed. Owns the connection, which closes when the
// stream is dropped. Thread-compatible.
#ifndef VURN_HTTP_BODY_STREAM_H_
#define VURN_HTTP_BODY_STREAM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "http/answer.h"
#include "http/answer_head.h"
#include "net/connection.h"

namespace vurn::http {

enum class Extent { None, Length, Chunked, UntilClose };

struct BodyFraming {
  Extent extent = Extent::UntilClose;
  std::uint64_t length = 0;  // for Extent::Length
  bool gzip = false;
};

// The first rule that applies: a non-empty transfer-encoding (except on
// HTTP/1.0 and on 204 and 304): chunked; HTTP/1.0 or "connection: close":
// until close; 204 and 304: none; a content-length of decimal digits: that
// many bytes; otherwise until close. Content-encoding "gzip" or "x-gzip"
// (exactly) is decoded.
BodyFraming body_framing(const AnswerHead& head);

// Reads the body from `leftover` (bytes after the head) and then from
// `connection`. Ending before the extent is complete, broken chunked framing
// or gzip, an I/O failure or time-out, and a TLS stream that ends without
// close_notify when the body runs until close are all Failure. So is a body
// that would hand out more than `max_body` decoded bytes (TooLarge): a
// content length above it fails before anything is read, and no more than
// one read past the limit is ever taken from the connection.
std::unique_ptr<BodyStream> make_body_stream(
    std::unique_ptr<net::Connection> connection, std::string leftover,
    const BodyFraming& framing, std::uint64_t max_body);

}  // namespace vurn::http

#endif  // VURN_HTTP_BODY_STREAM_H_
