#include "lib/matcher.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/last_failure.h"
#include "http/exchange.h"
#include "keywords/hop_lines.h"
#include "keywords/vurn_keywords.h"
#include "lib/get_url.h"
#include "lib/once_slot.h"
#include "lib/trust_anchors.h"

namespace vurn::lib {
namespace {

// The checker, or the configuration error found when it was built and why.
// The checker synchronises itself (see VurnKeywords), so checks of fresh sets
// run in parallel and no lock spans a network refresh of another key.
struct SharedChecker {
  VurnResult<std::unique_ptr<keywords::VurnKeywords>> checker;
  std::string problem;  // for a configuration error
};

// Exchanges that trust `anchors`, telling `observer` (when set) about each
// hop; when the CA file is unusable, every one fails as a TLS failure
// would, without touching the network.
std::function<http::Outcome(const http::Request&)> fetch_trusting(
    TrustAnchors anchors, http::HopObserver* observer) {
  if (!anchors.problem.empty()) {
    return [problem = std::move(anchors.problem)](const http::Request&) {
      return http::Outcome(http::Failure{http::FailureKind::Tls, problem, {}});
    };
  }
  http::ExchangeOptions options;
  options.trust_anchors_pem = std::move(anchors.pem);
  options.observer = observer;
  return [options = std::move(options)](const http::Request& request) {
    return http::exchange(request, options);
  };
}

// Every variable is read here, once for the life of the process. May throw
// (out of memory); the slot then stays empty and the next check builds it
// again.
SharedChecker make_shared_checker() {
  std::string problem;
  VurnResult<std::string> url = process_url(&problem);
  if (!url.has_value()) return {url.error(), std::move(problem)};
  keywords::Environment environment = keywords::process_environment();
  // VURN_KEYWORDS_VERBOSE: one line per hop on standard error (what
  // vurn-keywords --verbose sets).
  const std::optional<std::string> verbose =
      process_variable("VURN_KEYWORDS_VERBOSE");
  http::HopObserver* observer =
      verbose && !verbose->empty() ? &keywords::hop_lines_to_stderr() : nullptr;
  environment.fetch = fetch_trusting(trust_anchors(process_variable), observer);
  return {std::make_unique<keywords::VurnKeywords>(std::move(url).value(),
                                                   std::move(environment)),
          {}};
}

}  // namespace

// Built at the first check from any thread and kept for the life of the
// process. A variable, not a function: it is the one shared slot.
constinit OnceSlot<SharedChecker> MATCHER;

VurnResult<keywords::VurnKeywords*> shared_checker() {
  const SharedChecker& shared = MATCHER.get(make_shared_checker);
  if (!shared.checker.has_value()) {
    base::set_last_failure(shared.problem);
    return shared.checker.error();
  }
  return shared.checker.value().get();
}

VurnResult<bool> match_with_shared_checker(
    base::ThreadState& thread, std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) {
  const VurnResult<keywords::VurnKeywords*> checker = shared_checker();
  if (!checker.has_value()) return checker.error();
  return checker.value()->verify(thread, input, filter, version);
}

}  // namespace vurn::lib
