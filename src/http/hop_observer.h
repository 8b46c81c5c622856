// What an exchange tells an observer about each of its hops, for
// diagnostics (the library's hop lines, keywords/hop_lines.h). An exchange
// without an observer pays nothing, and what an observer does never
// changes the exchange's outcome.
#ifndef VURN_HTTP_HOP_OBSERVER_H_
#define VURN_HTTP_HOP_OBSERVER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/answer.h"

namespace vurn::http {

struct Hop {
  enum class Kind {
    Redirect,  // a redirect answer, followed to `target`
    Failed,    // no usable answer: `failure` says why
    Refused,   // a final answer with an error status; its body is not read
    Final,     // the final answer, once its body ended, failed or was dropped
  };
  enum class Credentials {
    None,     // the redirecting URL had none
    Kept,     // the target carries user-info (a relative Location keeps it)
    Dropped,  // the target names none: the next request goes without
  };
  enum class BodyEnd { Complete, Failed, Dropped };

  Kind kind = Kind::Failed;
  int number = 1;        // from 1
  std::string_view url;  // requested, serialized, credentials in
  std::chrono::milliseconds elapsed{0};  // since this hop's request began
  int status = 0;                        // all but Failed
  std::optional<std::string_view> cache_control;     // Refused, Final
  std::optional<std::string_view> content_encoding;  // Refused, Final
  std::string_view target;                           // Redirect: serialized
  Credentials credentials = Credentials::None;       // Redirect
  std::string_view failure;                          // Failed
  std::uint64_t body_bytes = 0;          // Final: after the coding is removed
  BodyEnd body_end = BodyEnd::Complete;  // Final
};

class HopObserver {
 public:
  virtual ~HopObserver() = default;
  // Called on the exchanging thread, or for Final on the thread that reads
  // or drops the body. Must not throw; may be called from many threads.
  virtual void observe(const Hop& hop) noexcept = 0;
};

// `body` wrapped so that `observer` gets `final_hop` (its body fields
// filled in) once the body ends, fails or is dropped.
std::unique_ptr<BodyStream> observed_body(
    std::unique_ptr<BodyStream> body, HopObserver& observer,
    const Hop& final_hop, std::chrono::steady_clock::time_point started);

}  // namespace vurn::http

#endif  // VURN_HTTP_HOP_OBSERVER_H_
