// A client connection to one server: TCP from the system resolver's
// addresses, optionally wrapped in TLS. Every wait (connect, handshake, read,
// write) is bounded, so a silent peer cannot hold the caller for ever. Used
// by the HTTP exchange; one Connection belongs to one thread at a time.
#ifndef VURN_NET_CONNECTION_H_
#define VURN_NET_CONNECTION_H_

#include <openssl/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vurn::net {

class TlsClient;

enum class IoStatus {
  Ok,              // bytes were transferred
  Closed,          // orderly end: TCP end of stream, or TLS close_notify
  Truncated,       // the TLS peer ended the stream without close_notify
  Timeout,         // no progress within the idle limit
  DeadlinePassed,  // the connection's overall deadline passed
  Error,           // the operating system or TLS reported an error
};

struct IoResult {
  IoStatus status;
  std::size_t bytes = 0;  // for Ok
};

enum class ConnectErrorKind {
  Resolve,         // the resolver found no address
  Connect,         // no address accepted within the budget
  Tls,             // the handshake or the certificate check failed
  Timeout,         // the handshake made no progress within the idle limit
  DeadlinePassed,  // the overall deadline passed during the handshake
};

struct ConnectError {
  ConnectErrorKind kind;
  // One line for an operator, without credentials: "connect 127.0.0.1:8080:
  // connection refused", "TLS: certificate verify failed: ...".
  std::string message;
};

// What an I/O status other than Ok means, in words for a failure detail
// ("no progress for 30 s" with an idle limit of 30 s).
std::string describe(IoStatus status, std::chrono::milliseconds idle_limit);

class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Resolves `host` (a serialized URL host: a domain, a dotted IPv4 address
  // or a bracketed IPv6 address) and connects to `port`, trying the
  // addresses in the resolver's order. `budget` counts from before the
  // resolution, which is not interrupted; each address gets the time left.
  // `idle_limit` bounds every later wait for progress, and no later wait
  // goes past `deadline`.
  static std::unique_ptr<Connection> connect(
      std::string_view host, std::uint16_t port,
      std::chrono::milliseconds budget, std::chrono::milliseconds idle_limit,
      std::chrono::steady_clock::time_point deadline, ConnectError& error);

  // Runs the TLS handshake with `client`'s settings: server name `host`, the
  // certificate checked against the client's trust anchors and `host` as a
  // DNS name. A host that is an IP address literal always fails: the trusted
  // certificates name hosts, not addresses. False with `error` set on failure.
  bool start_tls(TlsClient& client, std::string_view host, std::uint16_t port,
                 ConnectError& error);

  // Reads at most `size` bytes into `data`.
  IoResult read(char* data, std::size_t size);
  // Writes all of `bytes`; Ok or the failure.
  IoStatus write_all(std::string_view bytes);

  bool is_tls() const { return ssl != nullptr; }
  // describe() with this connection's idle limit.
  std::string describe(IoStatus status) const;
  // True when the TLS handshake resumed an earlier session.
  bool session_resumed() const;

 private:
  Connection(int socket_fd, std::chrono::milliseconds limit,
             std::chrono::steady_clock::time_point end);

  enum class Wait { Read, Write };
  // Waits until the socket is ready: Ok, Timeout, DeadlinePassed or Error.
  IoStatus wait_for(Wait what);
  // TLS over memory BIOs: the socket I/O stays ours (send with MSG_NOSIGNAL,
  // bounded waits).
  bool flush_tls_output(IoStatus& status);
  IoStatus fill_tls_input();
  // Drives one TLS operation until it completes or fails.
  template <typename Op>
  int run_tls(Op op, IoStatus& status);

  int fd;
  std::chrono::milliseconds idle_limit;
  std::chrono::steady_clock::time_point deadline;
  // One buffer for moving TLS records between the socket and OpenSSL, on the
  // heap so a check needs little stack.
  std::unique_ptr<char[]> transfer;
  SSL* ssl = nullptr;
  BIO* tls_in = nullptr;     // owned by ssl
  BIO* tls_out = nullptr;    // owned by ssl
  bool peer_closed = false;  // the socket reached end of stream
};

// True when `host` (as serialized in a URL) is an IPv4 or bracketed IPv6
// address.
bool is_ip_literal(std::string_view host);

}  // namespace vurn::net

#endif  // VURN_NET_CONNECTION_H_
