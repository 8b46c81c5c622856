#include "http/exchange.h"

namespace vurn::http {

// Placeholder until the HTTP/1.1 client lands: every exchange fails as a
// transport failure.
Outcome exchange(const Request& request, const ExchangeOptions&) {
  (void)request;
  return Failure{FailureKind::Connect, "HTTP client not built yet", std::nullopt};
}

}  // namespace vurn::http
