// One GET exchange with the keyword service: query parameters appended to the
// URL, redirects followed, the final answer classified. Every call opens its
// own connections and closes them when the answer (or its body) is dropped;
// the only state shared between calls is the process-wide TLS setup.
// Thread-safe.
#ifndef VURN_HTTP_EXCHANGE_H_
#define VURN_HTTP_EXCHANGE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/answer.h"
#include "http/request.h"

namespace vurn::http {

struct Request {
  std::string_view url;  // the endpoint, parsed as a WHATWG URL
  // Appended form-urlencoded, in this order.
  std::vector<std::pair<std::string_view, std::string_view>> query;
  // Sent after the standard headers, on every hop (see build_request).
  ExtraHeaders headers = {};
};

// The decoded body size limit of the keyword service's answers.
inline constexpr std::uint64_t MAX_BODY_BYTES = 64u << 20;

// Settings of an exchange. Production passes the defaults, apart from the
// trust anchors when the operator names a CA file; tests shorten the limits.
struct ExchangeOptions {
  // PEM text of trust anchors that replace the built-in roots; empty: the
  // built-in roots only. A CA file's certificates come after the built-in
  // roots here.
  std::string trust_anchors_pem;
  // Per hop, from before name resolution until a TCP connection stands.
  std::chrono::milliseconds connect_budget{30'000};
  // Once connected, the longest wait for progress of one read or write
  // (handshake, request, head and body alike).
  std::chrono::milliseconds idle_limit{30'000};
  // The whole exchange: every hop's connection, handshake, request and head,
  // and the reading of the final body. Ends a server that drips bytes just
  // fast enough to stay under the idle limit.
  std::chrono::milliseconds overall_limit{60'000};
  // The most body bytes, after the content coding is removed, the body
  // stream hands out; a larger body fails with FailureKind::TooLarge.
  std::uint64_t max_body = MAX_BODY_BYTES;
};

// GETs `request.url` with the query parameters appended, following up to
// four redirects (301, 302, 303, 307, 308 with a Location). Returns the final
// answer with its body stream, or a Failure: InvalidUrl for an unparsable URL
// or Location or a target without a host; Status (with the answer) for a
// final status of 400 or more; HeadTooLarge for a head above its limit;
// DeadlinePassed when the overall limit ends the exchange; the other kinds
// for transport failures. The returned body stream keeps the overall
// deadline and the body size limit.
Outcome exchange(const Request& request, const ExchangeOptions& options = {});

}  // namespace vurn::http

#endif  // VURN_HTTP_EXCHANGE_H_
