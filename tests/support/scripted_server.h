// A scripted HTTP(S) server on 127.0.0.1 for tests: for each connection in
// turn it checks the request bytes exactly and answers with raw bytes,
// optionally in pieces, then holds the connection open or closes it, with or
// without TLS close_notify. Every wait is bounded, so a test whose client
// misbehaves fails instead of hanging. The script runs on its own thread.
#ifndef VURN_TESTS_SUPPORT_SCRIPTED_SERVER_H_
#define VURN_TESTS_SUPPORT_SCRIPTED_SERVER_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vurn::test_support {

struct Step {
  // The exact request expected on this connection; "{port}" stands for the
  // server's port. Empty: the client must send nothing and close (a refused
  // TLS handshake, for instance).
  std::string expect;
  // Raw answer bytes, sent piece by piece with a short pause in between so
  // the client reads them separately.
  std::vector<std::string> reply;
  // TLS only: send close_notify before closing.
  bool close_notify = true;
  // After the reply, keep the connection open this long without sending
  // (ends early when the client closes).
  std::chrono::milliseconds hold{0};
  // Sends the last piece of `reply` this many times more (with the same
  // pause): a body far larger than the test holds in memory.
  std::size_t repeat_last = 0;
};

enum class Transport { Plain, Tls };

class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Step> steps,
                          Transport transport = Transport::Plain);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return listen_port; }

  // Waits until the script has run (each step is bounded) and returns what
  // went wrong: a request that differs from the expected one, a step whose
  // client never came. Empty when the client did exactly what was expected.
  std::vector<std::string> finish();

  // Per TLS connection served: whether the handshake resumed a session.
  std::vector<bool> resumed();

 private:
  void run();
  void record(std::string problem);

  std::vector<Step> steps;
  Transport transport;
  int listen_fd = -1;
  std::uint16_t listen_port = 0;
  void* tls_context = nullptr;  // SSL_CTX*
  std::mutex mutex;
  std::vector<std::string> problems;
  std::vector<bool> resumptions;
  std::thread thread;
};

// The request bytes the library sends for a GET of `target` (the request
// target) to `host` ({port} is the server's port), with Basic authorization
// when `authorization` (already Base64) is not empty.
std::string expected_get(const std::string& target,
                         const std::string& host = "127.0.0.1:{port}",
                         const std::string& authorization = "");

// An answer: `head` (status line and header lines, each ending in CR LF),
// a Content-Length header for `body`, the empty line and `body`.
std::string with_length(const std::string& head, const std::string& body);

// Path of a file under tests/support/certs.
std::string cert_path(std::string_view name);
// The whole text of a file.
std::string read_file(const std::string& path);

}  // namespace vurn::test_support

#endif  // VURN_TESTS_SUPPORT_SCRIPTED_SERVER_H_
