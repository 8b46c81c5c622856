/*
 * Decides how an answer body is framed from its head, then reads that body piece by piece through
 * a stream that removes the framing and, when asked, the gzip coding. Each read() pulls raw bytes
 * through read_framed(), which takes them from next_bytes(): first the leftover bytes read along
 * with the head, then the connection. The framing is removed, and the bytes are then either
 * appended as they are or passed through the gzip decoder. Every output byte is counted against a
 * decoded-size allowance. A failure is sticky: fail() records its kind and detail and drops the
 * connection and the leftover, so every later read() returns Failure.
 */
#include "http/body_stream.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "http/chunked_decoder.h"
#include "http/gzip_decoder.h"

namespace vurn::http {
namespace {

// Compares ASCII letters case-insensitively and every other byte exactly, so "Close" equals
// "close". Strings of different length are unequal at once.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Accepts only a non-empty run of decimal digits, leading zeros included, so a sign, a space or a
// list of values gives nullopt. Before each step the value is checked against (UINT64_MAX - digit)
// / 10, so value * 10 + digit can never wrap. For "12": 0 -> 1 -> 12.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The most bytes asked of the connection in one read. This bounds how far a single piece can run
// past the size limit before it is refused.
constexpr std::size_t READ_SIZE = 16384;

// Failure and the end are both sticky. Once `failure` is set or `ended` is true, read() returns
// without touching the connection.
class FramedBody final : public BodyStream {
 public:
  // `remaining` counts down from the content length, and `allowance` counts down from max_body.
  // `limit` keeps the starting value for the failure message.
  FramedBody(std::unique_ptr<net::Connection> source, std::string leftover,
             const BodyFraming& framing, std::uint64_t max_body)
      : connection(std::move(source)),
        pending(std::move(leftover)),
        extent(framing.extent),
        length(framing.length),
        remaining(framing.length),
        allowance(max_body),
        limit(max_body) {
    if (framing.gzip) gzip.emplace();
    // Without a content coding the length says the decoded size up front.
    if (extent == Extent::Length && !framing.gzip && remaining > allowance)
      fail(FailureKind::TooLarge);
  }

  FailureKind failure_kind() const override { return failure; }
  std::string failure_detail() const override { return detail; }

  // Appends to `out` and never clears it. Data means `out` grew, End is returned after the framing
  // and any gzip stream both finished, and Failure carries failure_kind() and failure_detail().
  Read read(std::string& out) override {
    if (failure != FailureKind::None) return Read::Failure;
    if (ended) return Read::End;
    for (;;) {
      std::string raw;
      const Read framed = read_framed(raw);
      // next_bytes() may already have set Stalled or DeadlinePassed, and that kind is kept. Any
      // other framing failure becomes Broken. No `why` is passed here, so the detail read_framed()
      // wrote stays.
      if (framed == Read::Failure) {
        return fail(failure == FailureKind::None ? FailureKind::Broken
                                                 : failure);
      }
      if (framed == Read::End) {
        // finish() returning false means the framing ended while the gzip stream was still
        // incomplete.
        if (gzip && !gzip->finish()) {
          return fail(FailureKind::Broken, "the gzip data ended early");
        }
        ended = true;
        return Read::End;
      }
      if (!gzip) {
        // An uncoded piece is all or nothing. With an allowance of 10 and a 16-byte piece, nothing
        // is appended and the read fails as TooLarge.
        if (raw.size() > allowance) return fail(FailureKind::TooLarge);
        allowance -= raw.size();
        out += raw;
        return Read::Data;
      }
      const std::size_t before = out.size();
      // The decoder receives the allowance as its cap and reports TooLarge itself.
      switch (gzip->decode(raw, out, allowance)) {
        case GzipDecoder::Result::Ok:
          break;
        case GzipDecoder::Result::Corrupt:
          return fail(FailureKind::Broken, "the gzip data is corrupt");
        case GzipDecoder::Result::TooLarge:
          return fail(FailureKind::TooLarge);
      }
      // Only the bytes this call appended are charged to the allowance.
      allowance -= out.size() - before;
      if (out.size() > before) return Read::Data;
      // Header or trailer bytes only: read on.
    }
  }

 private:
  // `why`, when given, replaces what read_framed() recorded. A body over the
  // size limit always says so.
  Read fail(FailureKind kind, const char* why = nullptr) {
    failure = kind;
    if (kind == FailureKind::TooLarge) {
      // A limit that is a whole number of MiB is shown in MiB. For example, 64 << 20 gives "body
      // larger than 64 MiB", and 1000 gives "body larger than 1000 bytes".
      detail = limit % (1u << 20) == 0
                   ? "body larger than " + std::to_string(limit >> 20) + " MiB"
                   : "body larger than " + std::to_string(limit) + " bytes";
    } else if (why != nullptr) {
      detail = why;
    }
    // The stream owns the connection, so resetting it closes the connection. Clearing the leftover
    // keeps later reads from serving bytes.
    connection.reset();
    pending.clear();
    return Read::Failure;
  }

  // The next bytes from the leftover, or else from the connection.
  // Ok, Closed, Truncated, Timeout or Error; what is not Ok is described in
  // `detail`.
  net::IoStatus next_bytes(std::string& raw) {
    if (!pending.empty()) {
      // The whole leftover is handed out once. The swap moves whatever `raw` held into `pending`,
      // so the clear is needed to leave nothing behind.
      raw.swap(pending);
      pending.clear();
      return net::IoStatus::Ok;
    }
    // The connection is gone after a failure or after a chunked body finished, and this case reads
    // as Closed.
    if (!connection) {
      detail = net::describe(net::IoStatus::Closed, {});
      return net::IoStatus::Closed;
    }
    raw.resize(READ_SIZE);
    const net::IoResult got = connection->read(raw.data(), raw.size());
    // The buffer is sized for the largest read, then shrunk to the bytes actually received, or
    // emptied on any non-Ok status.
    raw.resize(got.status == net::IoStatus::Ok ? got.bytes : 0);
    // These kinds are kept so that read() reports a stall or the deadline instead of a generic
    // Broken.
    if (got.status == net::IoStatus::Timeout) failure = FailureKind::Stalled;
    if (got.status == net::IoStatus::DeadlinePassed)
      failure = FailureKind::DeadlinePassed;
    if (got.status != net::IoStatus::Ok) {
      detail = connection->describe(got.status);
    }
    return got.status;
  }

  // One piece of the body with its framing removed.
  Read read_framed(std::string& raw) {
    switch (extent) {
      case Extent::None:
        return Read::End;
      case Extent::Length: {
        // Any status other than Ok, Closed included, fails a body whose length is not yet reached.
        // With a length of 100 and 40 bytes remaining, the detail begins "the body ended after 60
        // of 100 bytes".
        if (remaining == 0) return Read::End;
        if (next_bytes(raw) != net::IoStatus::Ok) {
          detail = "the body ended after " +
                   std::to_string(length - remaining) + " of " +
                   std::to_string(length) + " bytes: " + detail;
          return Read::Failure;
        }
        // Bytes past the declared length are discarded.
        if (raw.size() > remaining)
          raw.resize(static_cast<std::size_t>(remaining));
        remaining -= raw.size();
        return Read::Data;
      }
      case Extent::UntilClose: {
        // Here a clean close is the normal end of the body. Every other non-Ok status fails.
        const net::IoStatus status = next_bytes(raw);
        if (status == net::IoStatus::Ok) return Read::Data;
        if (status == net::IoStatus::Closed) return Read::End;
        detail = "read the body: " + detail;
        return Read::Failure;  // Truncated: no close_notify over TLS
      }
      case Extent::Chunked: {
        // Reads again whenever a piece holds only framing, so a Data result always carries bytes.
        for (;;) {
          std::string encoded;
          if (next_bytes(encoded) != net::IoStatus::Ok) {
            detail = "the chunked body ended early: " + detail;
            return Read::Failure;
          }
          std::string_view input = encoded;
          // Decoder state persists in `chunked` across calls, so a chunk may span pieces. Input
          // left after Done is dropped.
          const ChunkedDecoder::Result result = chunked.decode(input, raw);
          if (result == ChunkedDecoder::Result::Error) {
            detail = "malformed chunked framing";
            return Read::Failure;
          }
          if (result == ChunkedDecoder::Result::Done) {
            // Switching to None makes every later call return End. The closing piece may still
            // carry data, which is returned first.
            extent = Extent::None;  // bytes after the body are ignored
            connection.reset();
            return raw.empty() ? Read::End : Read::Data;
          }
          if (!raw.empty()) return Read::Data;
        }
      }
    }
    // Reached only by an extent value outside the enum.
    return Read::Failure;
  }

  std::unique_ptr<net::Connection> connection;
  std::string pending;
  Extent extent;
  std::uint64_t length;
  // Bytes of a Length body still to be read. `length` is kept for the failure message.
  std::uint64_t remaining;
  std::uint64_t allowance;  // decoded bytes still allowed
  std::uint64_t limit;      // the whole allowance, for the failure detail
  ChunkedDecoder chunked;
  std::optional<GzipDecoder> gzip;
  // Set once End has been returned, so later calls return End again without reading.
  bool ended = false;
  FailureKind failure = FailureKind::None;
  std::string detail = "the body failed";  // why the body failed
};

}  // namespace

// The checks run in a fixed order, and the first match wins. This is why HTTP/1.0 or "connection:
// close" override a content-length, and why a 204 or 304 with "connection: close" is read until
// close.
BodyFraming body_framing(const AnswerHead& head) {
  BodyFraming framing;
  // The version must match "HTTP/1.0" exactly.
  const bool http10 = head.version == "HTTP/1.0";
  const bool bodyless = head.status == 204 || head.status == 304;
  const auto transfer_encoding = find_header(head.headers, "transfer-encoding");
  const auto connection = find_header(head.headers, "connection");
  const auto content_length = find_header(head.headers, "content-length");
  // Any non-empty transfer-encoding value, whatever it names, selects chunked.
  if (transfer_encoding && !transfer_encoding->empty() && !http10 &&
      !bodyless) {
    framing.extent = Extent::Chunked;
  } else if (http10 || (connection && iequals(*connection, "close"))) {
    framing.extent = Extent::UntilClose;
  } else if (bodyless) {
    framing.extent = Extent::None;
  } else if (const auto length = content_length ? parse_length(*content_length)
                                                : std::nullopt) {
    framing.extent = Extent::Length;
    framing.length = *length;
  } else {
    framing.extent = Extent::UntilClose;
  }
  const auto encoding = find_header(head.headers, "content-encoding");
  // The comparison is case-sensitive, so "GZIP" is not decoded.
  framing.gzip = encoding && (*encoding == "gzip" || *encoding == "x-gzip");
  return framing;
}

std::unique_ptr<BodyStream> make_body_stream(
    std::unique_ptr<net::Connection> connection, std::string leftover,
    const BodyFraming& framing, std::uint64_t max_body) {
  return std::make_unique<FramedBody>(std::move(connection),
                                      std::move(leftover), framing, max_body);
}

}  // namespace vurn::http
