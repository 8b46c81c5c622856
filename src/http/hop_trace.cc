/*
 * Writes one line to standard error per hop of an exchange. A HopTrace holds the hop number, its
 * URL with user-info redacted and control bytes escaped, and a start time. redirect, failed and
 * refused write their line at once, while final_answer wraps the body in a CountedBody that writes
 * the line, with the byte count and elapsed time, when the body ends, fails or is destroyed.
 * write_hop_line adds the prefix and newline and sends the bytes with write(2), looping over
 * partial writes and retrying on EINTR.
 */
#include "http/hop_trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "keywords/cache_control.h"
#include "keywords/refresh_outcome.h"

namespace vurn::http {
namespace {

using Clock = std::chrono::steady_clock;

std::string milliseconds_since(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      Clock::now() - start)
                      .count();
  return std::to_string(ms) + " ms";
}

// The lifetime the answer's Cache-Control gives, and why.
std::string lifetime_text(const Answer& answer) {
  // lifetime_of gives the seconds and the rule that produced them; each source has its own
  // wording, so the line shows why a default applied.
  const keywords::Lifetime lifetime =
      keywords::lifetime_of(answer.header("cache-control"));
  std::string text = "lifetime " + std::to_string(lifetime.seconds) + " s (";
  switch (lifetime.source) {
    case keywords::LifetimeSource::MaxAge:
      text += "max-age";
      break;
    case keywords::LifetimeSource::NoHeader:
      text += "default: no Cache-Control";
      break;
    case keywords::LifetimeSource::NoMaxAge:
      text += "default: Cache-Control has no max-age";
      break;
    case keywords::LifetimeSource::Disregarded:
      text += "default: Cache-Control disregarded, a bad number";
      break;
  }
  return text + ")";
}

std::string encoding_text(const Answer& answer) {
  const auto coding = answer.header("content-encoding");
  // An empty Content-Encoding is shown like a missing one; any other value has its control bytes
  // escaped before it is written.
  if (!coding || coding->empty()) return "no Content-Encoding";
  return "Content-Encoding " + keywords::escape_controls(*coding);
}

// Counts the body's bytes and writes the hop's line when the body ends,
// fails or is dropped, whichever comes first.
class CountedBody final : public BodyStream {
 public:
  CountedBody(std::unique_ptr<BodyStream> stream, std::string hop_line,
              Clock::time_point started)
      : inner(std::move(stream)), line(std::move(hop_line)), start(started) {}
  // Writes a dropped line only when End or Failure has not already written one.
  ~CountedBody() override { report("body dropped after "); }

  Read read(std::string& out) override {
    const std::size_t before = out.size();
    const Read got = inner->read(out);
    bytes += out.size() - before;
    // On End the empty text yields ", 812 body bytes, 14 ms"; the other prefixes give lines such
    // as ", body failed after 812 body bytes, 14 ms".
    if (got == Read::End) report("");
    if (got == Read::Failure) {
      report("body failed after ");
    }
    return got;
  }
  FailureKind failure_kind() const override { return inner->failure_kind(); }
  std::string failure_detail() const override {
    return inner->failure_detail();
  }

 private:
  // Runs from the destructor, so it is noexcept and swallows any exception thrown while building
  // the string.
  void report(const char* how) noexcept {
    if (reported) return;
    reported = true;
    try {
      write_hop_line(line + ", " + how + std::to_string(bytes) +
                     " body bytes, " + milliseconds_since(start));
    } catch (...) {
      // Out of memory: the line is lost, the body is not.
    }
  }

  std::unique_ptr<BodyStream> inner;
  std::string line;
  Clock::time_point start;
  std::size_t bytes = 0;
  bool reported = false;
};

}  // namespace

bool HopTrace::enabled() {
  // The static local is set once, on the first call, and C++ makes that thread-safe; later changes
  // to the variable are not seen. Any non-empty value, even "0", turns lines on.
  static const bool on = [] {
    const char* value = std::getenv("VURN_KEYWORDS_VERBOSE");
    return value != nullptr && *value != '\0';
  }();
  return on;
}

void write_hop_line(std::string_view line) {
  std::string text = "vurn-keywords: ";
  text += line;
  text += '\n';
  std::size_t done = 0;
  // write may send only part of the text, so this loops. EINTR retries; any other error or a zero
  // return gives up, and the line is then lost or cut short.
  while (done < text.size()) {
    const ssize_t n =
        ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The URL is redacted and escaped once here, so head() can reuse it on every line.
HopTrace::HopTrace(int hop, std::string_view target)
    : number(hop),
      url(keywords::escape_controls(keywords::redact_userinfo(target))),
      start(Clock::now()) {}

std::string HopTrace::head() const {
  return "hop " + std::to_string(number) + " GET " + url + ": ";
}

std::string HopTrace::elapsed() const { return milliseconds_since(start); }

// The target is redacted and escaped just like the hop's own URL.
void HopTrace::redirect(int status, std::string_view target,
                        std::string_view credentials) const {
  write_hop_line(head() + "status " + std::to_string(status) + ", " +
                 elapsed() + ", redirect to " +
                 keywords::escape_controls(keywords::redact_userinfo(target)) +
                 " (credentials " + std::string(credentials) + ")");
}

void HopTrace::failed(std::string_view why) const {
  write_hop_line(head() + "failed after " + elapsed() + ": " +
                 keywords::escape_controls(why));
}

void HopTrace::refused(const Answer& answer) const {
  write_hop_line(head() + "status " + std::to_string(answer.status) + ", " +
                 encoding_text(answer) + ", " + elapsed() + " (body not read)");
}

std::unique_ptr<BodyStream> HopTrace::final_answer(
    const Answer& answer, std::unique_ptr<BodyStream> body) {
  // The line is built now, while `answer` is alive; CountedBody keeps its own copy and this
  // trace's start time, so its elapsed time runs from the request to the body's end.
  std::string line = head() + "status " + std::to_string(answer.status) + ", " +
                     lifetime_text(answer) + ", " + encoding_text(answer);
  return std::make_unique<CountedBody>(std::move(body), std::move(line), start);
}

}  // namespace vurn::http
