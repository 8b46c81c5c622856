/*
 * Runs a GET exchange. It parses the endpoint, appends the query parameters, drops the fragment
 * and then loops over hops, each made by fetch_once() against one deadline fixed at the start.
 * fetch_once() connects, optionally starts TLS, sends the request and parses the answer head. It
 * then hands the connection and any bytes read past the head to a body stream. The loop follows
 * redirect statuses that carry a usable Location, up to MAX_REDIRECTS times. Transport, URL and
 * status problems come back as a Failure with a FailureKind.
 */
#include "http/exchange.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "http/answer_head.h"
#include "http/body_stream.h"
#include "http/request.h"
#include "net/connection.h"
#include "net/tls_client.h"
#include "url/url.h"

namespace vurn::http {
namespace {

// The TooManyRedirects message spells out this number as literal text.
constexpr int MAX_REDIRECTS = 4;

Failure failure(FailureKind kind, std::string message) {
  return Failure{kind, std::move(message), std::nullopt};
}

using Clock = std::chrono::steady_clock;

// Every status other than Timeout and DeadlinePassed, Closed included, is reported as Io.
FailureKind io_failure_kind(net::IoStatus status) {
  switch (status) {
    case net::IoStatus::Timeout:
      return FailureKind::Timeout;
    case net::IoStatus::DeadlinePassed:
      return FailureKind::DeadlinePassed;
    default:
      return FailureKind::Io;
  }
}

// Reached only by a value outside the enum.
FailureKind connect_failure_kind(net::ConnectErrorKind kind) {
  switch (kind) {
    case net::ConnectErrorKind::Resolve:
      return FailureKind::Resolve;
    case net::ConnectErrorKind::Connect:
      return FailureKind::Connect;
    case net::ConnectErrorKind::Tls:
      return FailureKind::Tls;
    case net::ConnectErrorKind::Timeout:
      return FailureKind::Timeout;
    case net::ConnectErrorKind::DeadlinePassed:
      return FailureKind::DeadlinePassed;
  }
  return FailureKind::Connect;
}

// The query parameters in form-urlencoded form, after any query the URL
// already has.
void append_query(url::Url& url, const Request& request) {
  // For example, with an existing query "a=1" and the parameter filter=chat, the query becomes
  // "a=1&filter=chat". An empty existing query counts as none, and with no parameters the URL is
  // left untouched.
  std::string added;
  for (const auto& [name, value] : request.query) {
    if (!added.empty()) added += '&';
    added += url::form_urlencode(name);
    added += '=';
    added += url::form_urlencode(value);
  }
  if (added.empty()) return;
  std::string query;
  if (const auto existing = url.query(); existing && !existing->empty()) {
    query = std::string(*existing) + "&" + added;
  } else {
    query = std::move(added);
  }
  url.set_query(std::move(query));
}

// One request and the head of its answer, on a new connection; no wait goes
// past `deadline`.
Outcome fetch_once(const url::Url& url, const ExtraHeaders& headers,
                   const ExchangeOptions& options, Clock::time_point deadline) {
  const std::string_view scheme = url.scheme();
  const bool tls = scheme == "https";
  if (!tls && scheme != "http") {
    return failure(FailureKind::UnsupportedScheme,
                   "unsupported scheme " + std::string(scheme));
  }
  // An explicit port wins. Otherwise the default for the scheme is used: 443 for https and 80 for
  // http.
  const std::uint16_t port = url.port_or_default().value_or(tls ? 443 : 80);
  const std::string server =
      std::string(url.host()) + ":" + std::to_string(port);
  // Checked before each hop, so a redirect chain cannot start a connection after the deadline.
  if (Clock::now() >= deadline) {
    return failure(FailureKind::DeadlinePassed,
                   "the overall deadline passed before connecting");
  }
  net::ConnectError error;
  std::unique_ptr<net::Connection> connection =
      net::Connection::connect(url.host(), port, options.connect_budget,
                               options.idle_limit, deadline, error);
  if (connection == nullptr) {
    // A connect budget cut short by the overall deadline counts as the
    // deadline.
    const FailureKind kind =
        error.kind == net::ConnectErrorKind::Connect && Clock::now() >= deadline
            ? FailureKind::DeadlinePassed
            : connect_failure_kind(error.kind);
    return failure(kind, std::move(error.message));
  }
  if (tls) {
    // The TLS client is set up once for the process from the trust anchors. A null result means
    // that setup failed.
    net::TlsClient* client = net::TlsClient::get(options.trust_anchors_pem);
    if (client == nullptr) {
      return failure(FailureKind::Tls, "TLS: cannot set up the client");
    }
    if (!connection->start_tls(*client, url.host(), port, error)) {
      return failure(connect_failure_kind(error.kind),
                     std::move(error.message));
    }
  }
  const net::IoStatus written =
      connection->write_all(build_request(url, headers));
  if (written != net::IoStatus::Ok) {
    return failure(
        io_failure_kind(written),
        "send the request to " + server + ": " + connection->describe(written));
  }
  AnswerHeadParser parser;
  // One read may hold the end of the head and the start of the body.
  std::string buffer(16384, '\0');
  for (;;) {
    const net::IoResult got = connection->read(buffer.data(), buffer.size());
    if (got.status != net::IoStatus::Ok) {
      return failure(io_failure_kind(got.status),
                     "read the answer head from " + server + ": " +
                         connection->describe(got.status));
    }
    std::size_t consumed = 0;
    const std::string_view data(buffer.data(), got.bytes);
    // `consumed` is the number of bytes of this piece that belong to the head. Only the remainder
    // of the read that completed the head becomes the body's leftover.
    const AnswerHeadParser::State state = parser.feed(data, consumed);
    if (state == AnswerHeadParser::State::Malformed) {
      return failure(
          FailureKind::MalformedAnswer,
          "malformed answer head from " + server + ": " + parser.error());
    }
    if (state == AnswerHeadParser::State::TooLarge) {
      // The parser's message is used as it stands, without the server name.
      return failure(FailureKind::HeadTooLarge, parser.error());
    }
    if (state == AnswerHeadParser::State::Complete) {
      AnswerHead& head = parser.head();
      const BodyFraming framing = body_framing(head);
      Answer answer;
      answer.status = head.status;
      answer.reason = std::move(head.reason);
      answer.url = url.href();
      answer.headers = std::move(head.headers);
      // The connection moves into the body stream, and from then on the stream closes it.
      answer.body = make_body_stream(std::move(connection),
                                     std::string(data.substr(consumed)),
                                     framing, options.max_body);
      return answer;
    }
  }
}

// "60 s", or milliseconds for the short limits tests set.
std::string deadline_text(std::chrono::milliseconds limit) {
  // For example, 60,000 ms gives "60 s" and 1,500 ms gives "1500 ms".
  if (limit.count() % 1000 == 0) {
    return std::to_string(limit.count() / 1000) + " s";
  }
  return std::to_string(limit.count()) + " ms";
}

// Only these statuses are followed. Other 3xx answers, such as 300 or 304, are returned as they
// are.
bool followed(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

}  // namespace

Outcome exchange(const Request& request, const ExchangeOptions& options) {
  // The deadline is fixed once, so every hop shares what is left of the overall limit.
  const Clock::time_point deadline = Clock::now() + options.overall_limit;
  std::optional<url::Url> current = url::parse(request.url);
  // The endpoint is not shown: it may hold credentials that cannot be
  // masked in a URL that does not parse.
  if (!current) {
    return failure(FailureKind::InvalidUrl, "the endpoint URL does not parse");
  }
  if (!current->has_host()) {
    return failure(FailureKind::InvalidUrl, "the endpoint URL has no host");
  }
  // Parameters are added only to the first URL. Redirect targets are used as the server gives
  // them, minus their fragment.
  append_query(*current, request);
  current->clear_fragment();
  int redirects = 0;
  for (;;) {
    Outcome outcome = fetch_once(*current, request.headers, options, deadline);
    if (auto* failed = std::get_if<Failure>(&outcome)) {
      // The hop's own message is replaced by one that names the overall limit.
      if (failed->kind == FailureKind::DeadlinePassed) {
        failed->message = "refresh deadline of " +
                          deadline_text(options.overall_limit) + " passed";
      }
      return outcome;
    }
    Answer& answer = std::get<Answer>(outcome);
    if (answer.status >= 300 && answer.status <= 398) {
      // The count is checked before the Location is looked at, so any 3xx answer after four
      // redirects fails, even one that would not be followed.
      if (redirects == MAX_REDIRECTS) {
        return failure(FailureKind::TooManyRedirects, "more than 4 redirects");
      }
      if (const auto location = answer.header("location")) {
        // The Location is resolved against the current URL, so relative targets work. An
        // unparsable one fails even for a status that is not followed.
        std::optional<url::Url> target = url::parse(*location, &*current);
        if (!target) {
          return failure(FailureKind::InvalidUrl,
                         "the redirect's Location does not parse");
        }
        if (followed(answer.status)) {
          if (!target->has_host()) {
            return failure(FailureKind::InvalidUrl,
                           "the redirect's target has no host");
          }
          target->clear_fragment();
          current = std::move(target);
          ++redirects;
          continue;  // drops this answer and its connection
        }
      }
    }
    // The failing answer, with its body stream, travels inside the Failure. Unfollowed 3xx answers
    // still count as success.
    if (answer.status >= 400) {
      return Failure{FailureKind::Status,
                     "status " + std::to_string(answer.status),
                     std::move(answer)};
    }
    return outcome;
  }
}

}  // namespace vurn::http
