// Exchanges from several threads at once: the process-wide TLS client (its
// one-time creation and its session cache) is shared by all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/exchange.h"
#include "scripted_server.h"

namespace vurn::http {
namespace {

using test_support::ScriptedServer;
using test_support::Step;
using test_support::Transport;

TEST(ExchangeConcurrency, ThreadsShareTheTlsClient) {
  constexpr int THREADS = 4;
  constexpr int EACH = 3;
  const std::string expected =
      "GET /k?filter=chat HTTP/1.1\r\nHost: localhost:{port}\r\nUser-Agent: "
      "vurn-keywords/" VURN_VERSION
      "\r\nAccept: */*\r\naccept-encoding: gzip\r\n\r\n";
  const Step step{expected, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}};
  // The server takes one connection at a time; the others wait in its
  // backlog.
  ScriptedServer server(std::vector<Step>(THREADS * EACH, step),
                        Transport::Tls);
  ExchangeOptions options;
  options.trust_anchors_pem =
      test_support::read_file(test_support::cert_path("ca.pem"));
  const std::string url =
      "https://localhost:" + std::to_string(server.port()) + "/k";
  std::atomic<int> bodies{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < EACH; ++i) {
        Outcome outcome = exchange(Request{url, {{"filter", "chat"}}}, options);
        Answer* answer = std::get_if<Answer>(&outcome);
        if (answer == nullptr) continue;
        std::string body;
        while (answer->body->read(body) == BodyStream::Read::Data) {
        }
        if (body == "{}") ++bodies;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bodies.load(), THREADS * EACH);
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  // Every connection after the first few finds a session to resume: only
  // each thread's first one may start before any session is stored, and a
  // thread's later ones start after its earlier answer (and the tickets sent
  // before it) was read.
  const std::vector<bool> resumed = server.resumed();
  ASSERT_EQ(resumed.size(), static_cast<std::size_t>(THREADS * EACH));
  EXPECT_LE(std::count(resumed.begin(), resumed.end(), false), THREADS)
      << ::testing::PrintToString(resumed);
}

}  // namespace
}  // namespace vurn::http
