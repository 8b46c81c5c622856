// How the outcome of an exchange with the keyword service becomes a
// VurnError: the one place where transport, status and document failures are
// mapped to the codes callers see. Pure functions; thread-safe.
#ifndef VURN_KEYWORDS_REFRESH_OUTCOME_H_
#define VURN_KEYWORDS_REFRESH_OUTCOME_H_

#include <optional>
#include <string>
#include <string_view>

#include "http/answer.h"
#include "vurn/result.h"

namespace vurn::keywords {

struct ClassifiedFailure {
  VurnError error;
  // The line to write to standard output (without its line feed), for an
  // error status other than 403.
  std::optional<std::string> status_report;
};

// InvalidUrl for an unusable URL or Location; InvalidCredentials for status
// 403; CacheRefreshError with a status report for any other status of 400 or
// more; CacheRefreshError for every other transport failure.
ClassifiedFailure classify(const http::Failure& failure);

// A body that is not a keyword-set document.
inline constexpr VurnError DOCUMENT_FAILURE = VurnError::ParseError;

// A body stream that failed: ParseError when it ended early, could not be
// decoded or passed the body size limit; CacheRefreshError when the service
// stalled past the idle limit or the exchange passed its overall deadline
// (a stalled exchange, like a stall before the answer head).
VurnError classify_body_failure(const http::BodyStream& body);

// "Status(500, Response[status: 500, status_text: Internal Server Error,
// url: https://***@host/keywords?filter=x])". User-info in the URL is shown
// as *** so credentials never reach a log; control characters in the reason
// and the URL are escaped.
std::string status_report(const http::Answer& answer);

// "[vurn-keywords] Loading cache for 'KEY'" with a line feed, the key's
// control characters escaped: one refresh is always one line.
std::string loading_line(std::string_view key);

// `text` with each C0 control character and DEL written as an escape (\t,
// \n, \r, or \x1b style); every other byte unchanged, so printable text
// reads exactly as before.
std::string escape_controls(std::string_view text);

// `url` with its user-info, if any, replaced by "***".
std::string redact_userinfo(std::string_view url);

}  // namespace vurn::keywords

#endif  // VURN_KEYWORDS_REFRESH_OUTCOME_H_
