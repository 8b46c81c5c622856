/*
 * Turns a CheckerOptions into the parts of a checker: the endpoint URL, the exchange settings and
 * the keywords environment. checker_parts checks the endpoint, then the limits, then the trust
 * anchors, and stops at the first refusal, leaving its explanation in reason. Only when all pass
 * does it build the exchange options, copy them into the environment's fetch function, and set the
 * refresh policy and the log writers.
 */
#include "lib/checker_options.h"

#include <optional>
#include <utility>

#include "http/exchange.h"
#include "lib/trust_anchors.h"
#include "net/builtin_roots.h"
#include "net/tls_client.h"
#include "text/utf8.h"
#include "url/url.h"

namespace vurn::lib {
namespace {

using std::chrono::milliseconds;

// The endpoint as the environment's two variables would give it.
VurnResult<std::string> endpoint(const CheckerOptions& options,
                                 std::string& reason) {
  // Equal presence means both or neither is set; with both set, the reason reads "both url and
  // auth are set; set exactly one".
  if (options.url.has_value() == options.auth.has_value()) {
    reason = options.url.has_value() ? "both url and auth are set"
                                     : "neither url nor auth is set";
    reason += "; set exactly one";
    return VurnError::AuthOrUrlMissing;
  }
  const std::string& given = options.url ? *options.url : *options.auth;
  const char* name = options.url ? "url" : "auth";
  if (!text::is_valid_utf8(given)) {
    reason = std::string(name) + " is not valid UTF-8";
    return VurnError::InvalidInput;
  }
  // Stands in for the process environment: with url set it answers only VURN_KEYWORDS_URL; with
  // auth set it answers every other name and leaves VURN_KEYWORDS_URL unset. resolve_url then
  // builds the URL just as it would from the variables.
  const auto lookup = [&](const char* variable) -> std::optional<std::string> {
    const bool is_url = std::string_view(variable) == "VURN_KEYWORDS_URL";
    if (is_url == options.url.has_value()) return given;
    return std::nullopt;
  };
  VurnResult<std::string> url = resolve_url(lookup);
  // An error from resolve_url itself is returned as it is, with reason untouched; only a resolved
  // URL that fails to parse is reported here.
  if (url.has_value() && !url::parse(url.value()).has_value()) {
    reason = options.url ? "url is not a valid URL"
                         : "auth does not make a valid URL with the built-in "
                           "endpoint";
    return VurnError::InvalidUrl;
  }
  return url;
}

// The trust anchors of the exchanges: PEM text of the built-in roots and the
// extra certificates, or empty for the built-in roots alone.
VurnResult<std::string> anchors(const CheckerOptions& options,
                                std::string& reason) {
  if (options.ca_file && options.ca_pem) {
    reason = "both ca_file and ca_pem are set; set at most one";
    return VurnError::InvalidInput;
  }
  if (options.ca_file) {
    // The lookup ignores the variable name and always gives the configured path, so trust_anchors
    // reads that file.
    TrustAnchors read =
        trust_anchors([&](const char*) { return options.ca_file; });
    if (!read.problem.empty()) {
      reason = std::move(read.problem);
      return VurnError::InvalidInput;
    }
    return std::move(read.pem);
  }
  if (options.ca_pem) {
    // The size is checked before any certificate is parsed.
    if (options.ca_pem->size() > MAX_CA_FILE_BYTES) {
      reason = "ca_pem is larger than 1 MiB";
      return VurnError::InvalidInput;
    }
    if (!net::holds_certificates(*options.ca_pem)) {
      reason = "ca_pem holds no certificate, or a broken one";
      return VurnError::InvalidInput;
    }
    // Built-in roots first, a line feed, then the caller's text, so the built-in roots stay
    // trusted beside the extra ones.
    std::string pem(net::builtin_roots_pem());
    pem += '\n';
    pem += *options.ca_pem;
    return pem;
  }
  return std::string();
}

// Both bounds are inclusive.
bool within_bounds(milliseconds value) {
  return value >= MIN_TIME_LIMIT && value <= MAX_TIME_LIMIT;
}

// The first limit out of its bounds, named; empty when all are within them.
std::string limit_problem(const CheckerOptions& options) {
  // Checked in this order, and only the first out of bounds is reported: a connect_budget of 0 ms
  // gives "connect_budget is 0 ms; it must be from 1 to 600000 ms" even when idle_limit is also
  // wrong.
  const std::pair<const char*, milliseconds> limits[] = {
      {"connect_budget", options.connect_budget},
      {"idle_limit", options.idle_limit},
      {"refresh_deadline", options.refresh_deadline}};
  for (const auto& [name, value] : limits) {
    if (!within_bounds(value)) {
      return std::string(name) + " is " + std::to_string(value.count()) +
             " ms; it must be from 1 to 600000 ms";
    }
  }
  if (options.max_body < 1 || options.max_body > MAX_BODY_LIMIT) {
    return "max_body is " + std::to_string(options.max_body) +
           " bytes; it must be from 1 to 67108864";
  }
  // Zero is allowed here, unlike the time limits above.
  if (options.stale_if_error.count() < 0 ||
      options.stale_if_error > MAX_STALE_IF_ERROR) {
    return "stale_if_error is " +
           std::to_string(options.stale_if_error.count()) +
           " s; it must be from 0 to 604800 s";
  }
  // Checked only when set. Min 5 with max 2 is refused even though each is within its own bounds.
  if (const auto& retry = options.retry_after) {
    if (retry->min < MIN_RETRY_AFTER || retry->max > MAX_RETRY_AFTER ||
        retry->min > retry->max) {
      return "retry_after is " + std::to_string(retry->min.count()) + " to " +
             std::to_string(retry->max.count()) +
             " s; it must be 1 <= min <= max <= 86400 s";
    }
  }
  return {};
}

// A writer of one kind of line to the sink, line feed removed.
std::function<void(std::string_view)> to_sink(const LogSink& sink,
                                              LogKind kind) {
  // A sink with no write function still gives a writer, one that drops every line; so a set but
  // empty sink also silences fault reports.
  if (sink.write == nullptr) return [](std::string_view) {};
  // Holds the sink by value, so the writer stays usable after the options are gone.
  return [sink, kind](std::string_view line) {
    // Removes only one trailing line feed; text without one passes unchanged.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    sink.write(sink.user, static_cast<int>(kind), line.data(), line.size());
  };
}

}  // namespace

VurnResult<CheckerParts> checker_parts(const CheckerOptions& options,
                                       std::string& reason) {
  VurnResult<std::string> url = endpoint(options, reason);
  if (!url.has_value()) return url.error();
  if (std::string problem = limit_problem(options); !problem.empty()) {
    reason = std::move(problem);
    return VurnError::InvalidInput;
  }
  VurnResult<std::string> pem = anchors(options, reason);
  if (!pem.has_value()) return pem.error();

  // Every exchange shares these settings; overall_limit comes from refresh_deadline.
  http::ExchangeOptions exchange;
  exchange.trust_anchors_pem = std::move(pem).value();
  exchange.connect_budget = options.connect_budget;
  exchange.idle_limit = options.idle_limit;
  exchange.overall_limit = options.refresh_deadline;
  exchange.max_body = options.max_body;

  // parts.exchange keeps its copy; the original is then moved into the fetch function.
  CheckerParts parts{std::move(url).value(), exchange,
                     keywords::process_environment()};
  parts.environment.fetch =
      [exchange = std::move(exchange)](const http::Request& request) {
        return http::exchange(request, exchange);
      };
  parts.environment.count_checks = true;
  // A refresh waits for room for a large body within the same deadline.
  parts.environment.refresh_deadline = options.refresh_deadline;
  keywords::RefreshPolicy& policy = parts.environment.policy;
  policy.background = options.background_refresh;
  policy.stale_if_error = options.stale_if_error;
  // Unset, the policy keeps its own retry defaults, which the tests show as zero.
  if (options.retry_after.has_value()) {
    policy.retry_min = options.retry_after->min;
    policy.retry_max = options.retry_after->max;
  }
  policy.revalidate = options.revalidate;
  // Without a log the environment keeps the writers process_environment gave it.
  if (options.log.has_value()) {
    parts.environment.write_stderr =
        to_sink(*options.log, LogKind::RefreshLine);
    parts.environment.write_stdout =
        to_sink(*options.log, LogKind::StatusReport);
    parts.environment.write_fault = to_sink(*options.log, LogKind::FaultReport);
  }
  return parts;
}

}  // namespace vurn::lib
