// The outcome of one exchange with an HTTP/1.1 server: a final answer with
// its head and a body stream, or a failure with its kind. Used by the
// keyword checker; one Answer belongs to one thread at a time.
#ifndef VURN_HTTP_ANSWER_H_
#define VURN_HTTP_ANSWER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vurn::http {

// The answer body, read piece by piece after the head. Extent, chunked
// framing and content decoding are already applied.
class BodyStream {
 public:
  enum class Read {
    Data,     // at least one byte was appended
    End,      // the body is complete; nothing was appended
    Failure,  // the body ended early, could not be decoded, or I/O failed
  };
  // Why a body stream failed.
  enum class FailureKind {
    None,            // no failure (yet)
    Broken,          // ended early, broken framing or coding, or I/O failed
    TooLarge,        // the decoded body passed its size limit
    Stalled,         // no progress within the idle limit
    DeadlinePassed,  // the exchange's overall deadline passed
  };
  virtual ~BodyStream() = default;
  // Appends the next piece of the body to `out`.
  virtual Read read(std::string& out) = 0;
  // After a Failure: why it failed. Broken unless a stream knows better.
  virtual FailureKind failure_kind() const { return FailureKind::Broken; }
  // After a Failure: what went wrong, one line ("the body ended after 52 of
  // 500 bytes: the server closed the connection").
  virtual std::string failure_detail() const { return "the body failed"; }
};

// One header line as received: the name and the raw value after the colon.
struct HeaderField {
  std::string name;
  std::string value;
};

struct Answer {
  int status = 0;      // three-digit code
  std::string reason;  // text after the code, trimmed; may be empty
  std::string url;     // serialized URL of the request that got this answer
  std::vector<HeaderField> headers;  // in the order received
  std::unique_ptr<BodyStream> body;  // never null on a returned Answer
  // When a redirect led here: the URL that answered with it (serialized;
  // empty when there was none), and whether following it lost the
  // credentials that URL carried (an absolute Location names none).
  std::string redirected_from;
  bool credentials_dropped = false;

  // The first header of that name (ASCII case-insensitive), its value trimmed
  // of surrounding white space. Absent when there is none, or when the value
  // is not made only of tab, space and visible ASCII.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The lookup behind Answer::header, over any list of header fields.
std::optional<std::string_view> find_header(
    const std::vector<HeaderField>& headers, std::string_view name);

enum class FailureKind {
  InvalidUrl,         // unparsable URL, no host, or unresolvable Location
  UnsupportedScheme,  // a URL with a host whose scheme is not http or https
  Resolve,            // name resolution failed
  Connect,            // no address accepted within the budget
  Tls,                // handshake or certificate verification failed
  Io,                 // reading or writing failed, or the peer closed early
  Timeout,            // no progress for too long once connected
  TooManyRedirects,   // a fifth redirect was due
  MalformedAnswer,    // bad status line, too many or too long header lines
  HeadTooLarge,       // the answer head passed its total size limit
  DeadlinePassed,     // the whole exchange passed its overall deadline
  Status,             // a final answer with status 400 or more
};

struct Failure {
  FailureKind kind;
  // One line for an operator, without credentials ("connect 127.0.0.1:8080:
  // connection refused"); what the library's last-error text shows.
  std::string message;
  std::optional<Answer> answer;  // set for FailureKind::Status
};

using Outcome = std::variant<Answer, Failure>;

}  // namespace vurn::http

#endif  // VURN_HTTP_ANSWER_H_
