/*
 * Tests Connection over plain TCP and TLS against a ScriptedServer on the loopback interface, and
 * also checks the builtin root bundle and TlsClient's session cache. Most tests start a server
 * with a script of expected requests and replies. They connect through connect_to, write REQUEST,
 * and drain the replies with read_all, whose returned status shows how the stream ended. Each
 * server test ends by expecting server.finish() to return an empty vector. TlsClient::get caches
 * one client per trust-anchor text, so every test that calls get(test_ca()) shares one client and
 * its session cache.
 */
#include "net/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/builtin_roots.h"
#include "net/tls_client.h"
#include "scripted_server.h"

namespace vurn::net {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptedServer;
using test_support::Step;
using test_support::Transport;

// The exchanges below send this request, and their scripted steps name the same string.
const std::string REQUEST = "GET / HTTP/1.1\r\n\r\n";

std::string test_ca() {
  return test_support::read_file(test_support::cert_path("ca.pem"));
}

// The connect budget is 5 s and the deadline is the clock's maximum, so only the idle limit bounds
// later waits; it defaults to 5 s, and SilentPeerTimesOut lowers it to 200 ms.
std::unique_ptr<Connection> connect_to(std::string_view host,
                                       std::uint16_t port, ConnectError& error,
                                       std::chrono::milliseconds idle = 5s) {
  return Connection::connect(host, port, 5s, idle,
                             std::chrono::steady_clock::time_point::max(),
                             error);
}

// Reads until the connection ends; returns how it ended.
IoStatus read_all(Connection& connection, std::string& text) {
  char buffer[1024];
  // Any status other than Ok ends the loop, whether Closed, Truncated, Timeout or Error; text
  // keeps whatever arrived before that.
  for (;;) {
    const IoResult got = connection.read(buffer, sizeof buffer);
    if (got.status != IoStatus::Ok) return got.status;
    text.append(buffer, got.bytes);
  }
}

// PEM_read_bio_X509 returns null at the end of the text, so count is the number of certificates
// that parse; more than 100 means the bundle is present in full.
TEST(BuiltinRoots, AreManyCertificates) {
  const std::string_view pem = builtin_roots_pem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++count;
  }
  BIO_free(bio);
  EXPECT_GT(count, 100);
}

TEST(Connection, PlainExchangeAndOrderlyEnd) {
  // The reply is scripted as two pieces, so the expected text checks that reads append them in
  // order: "HTTP/1.1 " then "200 OK\r\n\r\n".
  ScriptedServer server({{REQUEST, {"HTTP/1.1 ", "200 OK\r\n\r\n"}}});
  ConnectError error;
  // localhost may resolve to ::1 first, where nobody listens: the next
  // address is tried.
  auto connection = connect_to("localhost", server.port(), error);
  ASSERT_NE(connection, nullptr) << error.message;
  ASSERT_EQ(connection->write_all(REQUEST), IoStatus::Ok);
  std::string text;
  EXPECT_EQ(read_all(*connection, text), IoStatus::Closed);
  EXPECT_EQ(text, "HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

TEST(Connection, RefusedAndUnresolvable) {
  // The server is destroyed at the end of the inner scope, so its port is left with no listener
  // and connecting is refused.
  std::uint16_t closed_port = 0;
  {
    ScriptedServer server({});
    closed_port = server.port();
  }
  ConnectError error;
  EXPECT_EQ(connect_to("127.0.0.1", closed_port, error), nullptr);
  EXPECT_EQ(error.kind, ConnectErrorKind::Connect);
  EXPECT_EQ(connect_to("[::1]", closed_port, error), nullptr);
  EXPECT_EQ(error.kind, ConnectErrorKind::Connect);
  // Names under the reserved .invalid domain never resolve, so the failure is Resolve rather than
  // Connect.
  EXPECT_EQ(connect_to("no-such-host.invalid", 80, error), nullptr);
  EXPECT_EQ(error.kind, ConnectErrorKind::Resolve);
}

TEST(Connection, BudgetBoundsTheConnect) {
  // A listener that never accepts: once its queue is full, the kernel drops
  // further handshakes and connecting waits until the budget is spent.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address),
      0);
  // A backlog of 0 keeps the accept queue as short as the kernel allows, so it fills after a few
  // connections.
  ASSERT_EQ(::listen(listener, 0), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t port = ntohs(address.sin_port);
  std::vector<std::unique_ptr<Connection>> queued;
  ConnectError error;
  bool refused_in_time = false;
  // Connections that succeed are kept in queued, so their sockets stay open and the queue stays
  // full; the loop stops at the first refused attempt or after 16 attempts.
  for (int attempt = 0; attempt < 16 && !refused_in_time; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    auto connection = Connection::connect(
        "127.0.0.1", port, 300ms, 5s,
        std::chrono::steady_clock::time_point::max(), error);
    if (connection != nullptr) {
      queued.push_back(std::move(connection));
      continue;
    }
    EXPECT_EQ(error.kind, ConnectErrorKind::Connect);
    EXPECT_EQ(error.message, "connect 127.0.0.1:" + std::to_string(port) +
                                 ": no connection within 300 ms");
    const auto waited = std::chrono::steady_clock::now() - start;
    // The 250 ms floor leaves slack under the 300 ms budget for timer rounding; the 3 s ceiling
    // shows the budget, not some longer system timeout, ended the wait.
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 3s);
    refused_in_time = true;
  }
  EXPECT_TRUE(refused_in_time);
  ::close(listener);
}

TEST(Connection, SilentPeerTimesOut) {
  // The server takes the request, sends nothing and holds the connection open for up to 5 s.
  ScriptedServer server({{REQUEST, {}, true, 5s}});
  ConnectError error;
  auto connection = connect_to("127.0.0.1", server.port(), error, 200ms);
  ASSERT_NE(connection, nullptr);
  ASSERT_EQ(connection->write_all(REQUEST), IoStatus::Ok);
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_all(*connection, text), IoStatus::Timeout);
  // The bound is under the server's 5 s hold, so the Timeout must come from the 200 ms idle limit
  // and not from the server closing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  connection.reset();  // lets the server's hold end at once
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

TEST(TlsConnection, CloseNotifyAndTruncation) {
  // With close_notify the TLS stream ends in order and read reports Closed; without it the same
  // bytes arrive but the end is reported as Truncated.
  for (bool close_notify : {true, false}) {
    SCOPED_TRACE(close_notify);
    ScriptedServer server({{REQUEST, {"hello"}, close_notify}}, Transport::Tls);
    TlsClient* client = TlsClient::get(test_ca());
    ASSERT_NE(client, nullptr);
    ConnectError error;
    auto connection = connect_to("localhost", server.port(), error);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(
        connection->start_tls(*client, "localhost", server.port(), error))
        << error.message;
    ASSERT_EQ(connection->write_all(REQUEST), IoStatus::Ok);
    std::string text;
    EXPECT_EQ(read_all(*connection, text),
              close_notify ? IoStatus::Closed : IoStatus::Truncated);
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
}

TEST(TlsConnection, BuiltinRootsRefuseTheTestCa) {
  // The step has an empty request and no replies, so the server only runs the handshake. get()
  // without anchors trusts the builtin roots, which do not accept the test CA.
  ScriptedServer server({{"", {}}}, Transport::Tls);
  TlsClient* client = TlsClient::get();
  ASSERT_NE(client, nullptr);
  ConnectError error;
  auto connection = connect_to("localhost", server.port(), error);
  ASSERT_NE(connection, nullptr);
  EXPECT_FALSE(
      connection->start_tls(*client, "localhost", server.port(), error));
  EXPECT_EQ(error.kind, ConnectErrorKind::Tls);
  EXPECT_NE(error.message.find("certificate"), std::string::npos)
      << error.message;
  connection.reset();
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

TEST(TlsConnection, NameMustMatchAndIpLiteralsFail) {
  // The certificate names localhost and 127.0.0.1; addresses are refused
  // all the same, other names fail the check.
  struct Case {
    const char* connect_host;
    const char* tls_host;
  };
  const Case cases[] = {{"127.0.0.1", "127.0.0.1"},
                        {"127.0.0.1", "[::1]"},
                        {"127.0.0.1", "localhost.localdomain"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tls_host);
    ScriptedServer server({{"", {}}}, Transport::Tls);
    TlsClient* client = TlsClient::get(test_ca());
    ConnectError error;
    auto connection = connect_to(c.connect_host, server.port(), error);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(
        connection->start_tls(*client, c.tls_host, server.port(), error));
    EXPECT_EQ(error.kind, ConnectErrorKind::Tls);
    connection.reset();
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
}

// Both rounds use the same cached client, so the session stored after the first handshake under
// the key for localhost and this port is offered on the second; server.resumed() then reports
// false, then true.
TEST(TlsConnection, SecondConnectionResumesTheSession) {
  ScriptedServer server({{REQUEST, {"one"}}, {REQUEST, {"two"}}},
                        Transport::Tls);
  TlsClient* client = TlsClient::get(test_ca());
  for (const char* expected : {"one", "two"}) {
    ConnectError error;
    auto connection = connect_to("localhost", server.port(), error);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(
        connection->start_tls(*client, "localhost", server.port(), error));
    ASSERT_EQ(connection->write_all(REQUEST), IoStatus::Ok);
    std::string text;
    EXPECT_EQ(read_all(*connection, text), IoStatus::Closed);
    EXPECT_EQ(text, expected);
  }
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_EQ(server.resumed(), (std::vector<bool>{false, true}));
}

TEST(TlsClient, SessionCacheIsBounded) {
  TlsClient* client = TlsClient::get(test_ca());
  // Each store uses a new key and hands over the one reference SSL_SESSION_new returns; beyond
  // MAX_SESSIONS the oldest entries are evicted, so 10 extra stores leave exactly MAX_SESSIONS.
  for (std::size_t i = 0; i < TlsClient::MAX_SESSIONS + 10; ++i) {
    client->store_session("host" + std::to_string(i) + ":443",
                          SSL_SESSION_new());
  }
  EXPECT_EQ(client->session_count(), TlsClient::MAX_SESSIONS);
}

}  // namespace
}  // namespace vurn::net
