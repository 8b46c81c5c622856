/*
 * Formats one diagnostic line per HTTP hop and writes it to standard error. hop_line picks the
 * text by the hop's kind: the failure text, the redirect target with what became of the
 * credentials, a refused status, or, for the final hop, the lifetime from Cache-Control, the
 * encoding and the body size. URLs pass through redact_userinfo and then escape_controls, and free
 * text through escape_controls. hop_lines_to_stderr hands out one shared observer, whose observe
 * writes each line.
 */
#include "keywords/hop_lines.h"

#include <unistd.h>

#include <cerrno>

#include "keywords/cache_control.h"
#include "keywords/refresh_outcome.h"

namespace vurn::keywords {
namespace {

std::string shown_url(std::string_view url) {
  return escape_controls(redact_userinfo(url));
}

// The lifetime the answer's Cache-Control gives, and why.
std::string lifetime_text(std::optional<std::string_view> cache_control) {
  const Lifetime lifetime = lifetime_of(cache_control);
  std::string text = "lifetime " + std::to_string(lifetime.seconds) + " s (";
  switch (lifetime.source) {
    case LifetimeSource::MaxAge:
      text += "max-age";
      break;
    case LifetimeSource::NoHeader:
      text += "default: no Cache-Control";
      break;
    case LifetimeSource::NoMaxAge:
      text += "default: Cache-Control has no max-age";
      break;
    case LifetimeSource::Disregarded:
      text += "default: Cache-Control disregarded, a bad number";
      break;
  }
  return text + ")";
}

std::string encoding_text(std::optional<std::string_view> coding) {
  if (!coding || coding->empty()) return "no Content-Encoding";
  return "Content-Encoding " + escape_controls(*coding);
}

void write_line(const std::string& line) {
  std::string text = "vurn-keywords: " + line + "\n";
  std::size_t done = 0;
  // Loops because write may take only part of the text. EINTR retries, while any other error or a
  // zero return drops the rest of the line.
  while (done < text.size()) {
    const ssize_t n =
        ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

class StderrHopLines final : public http::HopObserver {
 public:
  void observe(const http::Hop& hop) noexcept override {
    try {
      write_line(hop_line(hop));
    } catch (...) {
      // Out of memory: the line is lost, the exchange is not.
    }
  }
};

}  // namespace

std::string hop_line(const http::Hop& hop) {
  using http::Hop;
  std::string line =
      "hop " + std::to_string(hop.number) + " GET " + shown_url(hop.url) + ": ";
  const std::string time = std::to_string(hop.elapsed.count()) + " ms";
  switch (hop.kind) {
    case Hop::Kind::Failed:
      return line + "failed after " + time + ": " +
             escape_controls(hop.failure);
    case Hop::Kind::Redirect: {
      line += "status " + std::to_string(hop.status) + ", " + time +
              ", redirect to " + shown_url(hop.target) + " (credentials ";
      switch (hop.credentials) {
        case Hop::Credentials::None:
          return line + "none)";
        case Hop::Credentials::Kept:
          return line + "kept)";
        case Hop::Credentials::Dropped:
          return line + "dropped: the Location names none)";
      }
      // Reached only for a credentials value outside the three enumerators; it still closes the
      // parenthesis.
      return line + ")";
    }
    case Hop::Kind::Refused:
      return line + "status " + std::to_string(hop.status) + ", " +
             encoding_text(hop.content_encoding) + ", " + time +
             " (body not read)";
    case Hop::Kind::Final: {
      line += "status " + std::to_string(hop.status) + ", " +
              lifetime_text(hop.cache_control) + ", " +
              encoding_text(hop.content_encoding) + ", ";
      // A body that ended normally adds no words, giving for example "..., no Content-Encoding,
      // 512 body bytes, 30 ms"; otherwise the count is of the bytes read before the failure or
      // drop.
      if (hop.body_end == Hop::BodyEnd::Failed) line += "body failed after ";
      if (hop.body_end == Hop::BodyEnd::Dropped) line += "body dropped after ";
      return line + std::to_string(hop.body_bytes) + " body bytes, " + time;
    }
  }
  return line;
}

http::HopObserver& hop_lines_to_stderr() {
  // Created on the first call under the thread-safe initialisation of function statics, so every
  // call returns the same observer.
  static StderrHopLines* const lines = new StderrHopLines;  // never destroyed
  return *lines;
}

}  // namespace vurn::keywords
