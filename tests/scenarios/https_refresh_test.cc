// Refreshes over TLS through the keyword checker, with the test CA handed to
// the exchange (the one seam production never uses): a whole check over
// https, and the second refresh resuming the first one's TLS session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/exchange.h"
#include "keywords/vurn_keywords.h"
#include "scripted_server.h"
#include "small_stack.h"

namespace vurn {
namespace {

using test_support::ScriptedServer;
using test_support::Step;
using test_support::Transport;

// An environment whose exchanges trust the test CA.
keywords::Environment trusting_test_ca() {
  http::ExchangeOptions options;
  options.trust_anchors_pem =
      test_support::read_file(test_support::cert_path("ca.pem"));
  keywords::Environment environment;
  environment.fetch = [options](const http::Request& request) {
    return http::exchange(request, options);
  };
  return environment;
}

std::string endpoint(const ScriptedServer& server) {
  return "https://user:secret@localhost:" + std::to_string(server.port()) +
         "/keywords";
}

std::string request(const std::string& filter) {
  return "GET /keywords?filter=" + filter +
         " HTTP/1.1\r\nHost: localhost:{port}\r\nUser-Agent: "
         "vurn-keywords/" VURN_VERSION
         "\r\nAccept: */*\r\naccept-encoding: gzip\r\nAuthorization: Basic "
         "dXNlcjpzZWNyZXQ=\r\n\r\n";
}

TEST(HttpsRefresh, SecondRefreshResumesTheTlsSession) {
  const std::string document =
      R"({"regex":{"keywords":["bad"],"preprocess":"x"}})";
  const std::string answer =
      "HTTP/1.1 200 OK\r\nCache-Control: max-age=600\r\n"
      "Transfer-Encoding: chunked\r\n\r\n" +
      [&] {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", document.size());
        return std::string(size);
      }() +
      "\r\n" + document + "\r\n0\r\n\r\n";
  ScriptedServer server(
      {{request("first"), {answer}}, {request("second"), {answer}}},
      Transport::Tls);
  keywords::Environment environment = trusting_test_ca();
  std::vector<std::string> log;
  environment.write_stderr = [&](std::string_view line) {
    log.emplace_back(line);
  };
  environment.write_stdout = [&](std::string_view line) {
    log.emplace_back(line);
  };
  keywords::VurnKeywords checker(endpoint(server), environment);

  EXPECT_EQ(checker.verify("a bad word", "first", std::nullopt).value(), true);
  EXPECT_EQ(checker.verify("a fine word", "second", std::nullopt).value(),
            false);
  EXPECT_EQ(checker.verify("bad again", "first", std::nullopt).value(),
            true);  // cached
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_EQ(server.resumed(), (std::vector<bool>{false, true}));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[vurn-keywords] Loading cache for 'first_latest'\n",
                     "[vurn-keywords] Loading cache for 'second_latest'\n"}));
}

// The stack the README promises is enough: a whole check over https, with
// a pattern at the nesting limit, on a thread with a 64 KiB stack.
TEST(HttpsRefresh, ChecksRunOnSmallThreadStacks) {
  const std::string pattern =
      std::string(249, '(') + "bad" + std::string(249, ')');
  const std::string document =
      R"({"regex":{"keywords":[")" + pattern + R"("],"preprocess":"x"}})";
  ScriptedServer server(
      {{request("deep"),
        {test_support::with_length("HTTP/1.1 200 OK\r\n", document)}}},
      Transport::Tls);
  keywords::Environment environment = trusting_test_ca();
  environment.write_stderr = [](std::string_view) {};
  environment.write_stdout = [](std::string_view) {};
  keywords::VurnKeywords checker(endpoint(server), environment);

  int result = -100;
  ASSERT_TRUE(test_support::run_on_stack(64 * 1024, [&] {
    const auto found = checker.verify("a bad word", "deep", std::nullopt);
    result = found.has_value() ? static_cast<int>(found.value())
                               : static_cast<int>(found.error());
  }));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vurn
