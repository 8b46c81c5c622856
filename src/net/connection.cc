#include "net/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/tls_client.h"

namespace vurn::net {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  if (left.count() <= 0) return 0;
  if (left.count() > 1'000'000'000) return 1'000'000'000;
  return static_cast<int>(left.count());
}

// Waits for `events` on `fd` until `deadline`, restarting after signals.
// 1 ready, 0 time-out, -1 error.
int poll_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return 1;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// "TLS: " + `what`, then OpenSSL's queued reasons ("certificate verify
// failed"), the queue emptied.
std::string last_tls_error(const char* what) {
  std::string message = std::string("TLS: ") + what;
  while (const unsigned long code = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(code);
    message += ": ";
    if (reason != nullptr) {
      message += reason;
    } else {
      char buffer[256];
      ERR_error_string_n(code, buffer, sizeof buffer);
      message += buffer;
    }
  }
  return message;
}

// A system message as it reads inside a sentence ("connection refused").
std::string lower_first(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string system_error(int error) {
  return lower_first(std::strerror(error));
}

std::string duration(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0)
    return std::to_string(span.count() / 1000) + " s";
  return std::to_string(span.count()) + " ms";
}

}  // namespace

std::string describe(IoStatus status, std::chrono::milliseconds idle_limit) {
  switch (status) {
    case IoStatus::Ok:
      return "no failure";
    case IoStatus::Closed:
      return "the server closed the connection";
    case IoStatus::Truncated:
      return "the TLS stream ended without close_notify";
    case IoStatus::Timeout:
      return "no progress for " + duration(idle_limit);
    case IoStatus::DeadlinePassed:
      return "the refresh deadline passed";
    case IoStatus::Error:
      return "the connection failed";
  }
  return "the connection failed";
}

std::string Connection::describe(IoStatus status) const {
  return net::describe(status, idle_limit);
}

bool is_ip_literal(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  in_addr v4;
  const std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &v4) == 1;
}

constexpr std::size_t TRANSFER_SIZE = 16384;

Connection::Connection(int socket_fd, std::chrono::milliseconds limit,
                       Clock::time_point end)
    : fd(socket_fd), idle_limit(limit), deadline(end) {}

Connection::~Connection() {
  if (ssl != nullptr) {
    // Mark the connection as shut down without writing anything: nothing is
    // sent to a peer that may be gone, and OpenSSL keeps the session usable.
    SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_free(ssl);
  }
  ::close(fd);
}

std::unique_ptr<Connection> Connection::connect(
    std::string_view host, std::uint16_t port, std::chrono::milliseconds budget,
    std::chrono::milliseconds idle_limit, Clock::time_point overall,
    ConnectError& error) {
  const Clock::time_point deadline = std::min(Clock::now() + budget, overall);
  std::string name(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* addresses = nullptr;
  const std::string service = std::to_string(port);
  const int rc =
      ::getaddrinfo(name.c_str(), service.c_str(), &hints, &addresses);
  if (rc != 0 || addresses == nullptr) {
    error = {ConnectErrorKind::Resolve,
             "resolve " + name + ": " +
                 (rc == 0 ? "no address" : lower_first(::gai_strerror(rc)))};
    return nullptr;
  }
  // Each distinct reason once, in the order met.
  std::string failures;
  auto failed = [&failures](const std::string& reason) {
    if (failures.find(reason) != std::string::npos) return;
    if (!failures.empty()) failures += "; ";
    failures += reason;
  };
  int connected = -1;
  for (addrinfo* a = addresses; a != nullptr && connected < 0; a = a->ai_next) {
    if (remaining_ms(deadline) == 0) {
      failed("no connection within " + duration(budget));
      break;
    }
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                 a->ai_protocol);
    if (fd < 0) {
      failed("socket: " + system_error(errno));
      continue;
    }
    int result = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
      const int ready = poll_until(fd, POLLOUT, deadline);
      if (ready == 1) {
        int so_error = 0;
        socklen_t length = sizeof so_error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length);
        result = so_error == 0 ? 0 : -1;
        errno = so_error;
      } else {
        result = -1;
        errno = ready == 0 ? ETIMEDOUT : errno;
      }
    }
    if (result == 0) {
      connected = fd;
    } else {
      failed(errno == ETIMEDOUT && remaining_ms(deadline) == 0
                 ? "no connection within " + duration(budget)
                 : system_error(errno));
      ::close(fd);
    }
  }
  ::freeaddrinfo(addresses);
  if (connected < 0) {
    error = {ConnectErrorKind::Connect,
             "connect " + std::string(host) + ":" + service + ": " + failures};
    return nullptr;
  }
  const int one = 1;
  ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::unique_ptr<Connection>(
      new Connection(connected, idle_limit, overall));
}

IoStatus Connection::wait_for(Wait what) {
  const short events = what == Wait::Read ? POLLIN : POLLOUT;
  const Clock::time_point idle_end = Clock::now() + idle_limit;
  const bool overall_first = deadline < idle_end;
  switch (poll_until(fd, events, overall_first ? deadline : idle_end)) {
    case 1:
      return IoStatus::Ok;
    case 0:
      return overall_first ? IoStatus::DeadlinePassed : IoStatus::Timeout;
    default:
      return IoStatus::Error;
  }
}

// Sends everything OpenSSL has queued in the output BIO.
bool Connection::flush_tls_output(IoStatus& status) {
  for (;;) {
    const int pending =
        BIO_read(tls_out, transfer.get(), static_cast<int>(TRANSFER_SIZE));
    if (pending <= 0) return true;
    std::string_view rest(transfer.get(), static_cast<std::size_t>(pending));
    while (!rest.empty()) {
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n > 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (const IoStatus ready = wait_for(Wait::Write);
            ready != IoStatus::Ok) {
          status = ready;
          return false;
        }
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        status = IoStatus::Error;
        return false;
      }
    }
  }
}

// Moves bytes from the socket into the input BIO. Closed when the socket
// reached its end (the BIO then reports end of stream to OpenSSL).
IoStatus Connection::fill_tls_input() {
  for (;;) {
    const ssize_t n = ::recv(fd, transfer.get(), TRANSFER_SIZE, 0);
    if (n > 0) {
      BIO_write(tls_in, transfer.get(), static_cast<int>(n));
      return IoStatus::Ok;
    }
    if (n == 0) {
      peer_closed = true;
      BIO_set_mem_eof_return(tls_in, 0);
      return IoStatus::Closed;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::Error;
    if (const IoStatus ready = wait_for(Wait::Read); ready != IoStatus::Ok)
      return ready;
  }
}

template <typename Op>
int Connection::run_tls(Op op, IoStatus& status) {
  for (;;) {
    ERR_clear_error();
    const int result = op();
    const int code = result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
    if (!flush_tls_output(status)) return -1;
    switch (code) {
      case SSL_ERROR_NONE:
        status = IoStatus::Ok;
        return result;
      case SSL_ERROR_WANT_READ: {
        if (peer_closed) {
          status = IoStatus::Truncated;
          return -1;
        }
        const IoStatus filled = fill_tls_input();
        if (filled == IoStatus::Timeout || filled == IoStatus::Error ||
            filled == IoStatus::DeadlinePassed) {
          status = filled;
          return -1;
        }
        continue;  // Closed: OpenSSL now sees the end of the stream
      }
      case SSL_ERROR_WANT_WRITE:
        continue;  // output was flushed above
      case SSL_ERROR_ZERO_RETURN:
        status = IoStatus::Closed;
        return 0;
      default:
        // The stream ended before the peer's close_notify, or TLS failed.
        status = peer_closed ? IoStatus::Truncated : IoStatus::Error;
        return -1;
    }
  }
}

bool Connection::start_tls(TlsClient& client, std::string_view host,
                           std::uint16_t port, ConnectError& error) {
  if (is_ip_literal(host)) {
    error = {ConnectErrorKind::Tls,
             "TLS: certificates are checked against host names, and " +
                 std::string(host) + " is an IP address"};
    return false;
  }
  transfer = std::make_unique<char[]>(TRANSFER_SIZE);
  ssl = SSL_new(client.context());
  if (ssl == nullptr) {
    error = {ConnectErrorKind::Tls, last_tls_error("SSL_new")};
    return false;
  }
  tls_in = BIO_new(BIO_s_mem());
  tls_out = BIO_new(BIO_s_mem());
  if (tls_in == nullptr || tls_out == nullptr) {
    BIO_free(tls_in);
    BIO_free(tls_out);
    tls_in = tls_out = nullptr;
    error = {ConnectErrorKind::Tls, "TLS: cannot allocate buffers"};
    return false;
  }
  SSL_set_bio(ssl, tls_in, tls_out);
  const std::string name(host);
  const std::string key = name + ":" + std::to_string(port);
  auto* stored_key = new std::string(key);
  SSL_set_ex_data(ssl, session_key_index(), stored_key);
  if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 ||
      SSL_set1_host(ssl, name.c_str()) != 1) {
    error = {ConnectErrorKind::Tls,
             last_tls_error("cannot set the server name")};
    return false;
  }
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_SESSION* session = client.take_session(key)) {
    SSL_set_session(ssl, session);
    SSL_SESSION_free(session);
  }
  SSL_set_connect_state(ssl);
  IoStatus status = IoStatus::Ok;
  if (run_tls([this] { return SSL_do_handshake(ssl); }, status) != 1) {
    if (status == IoStatus::Timeout) {
      error = {ConnectErrorKind::Timeout,
               "TLS: handshake made no progress for " + duration(idle_limit)};
      return false;
    }
    if (status == IoStatus::DeadlinePassed) {
      error = {ConnectErrorKind::DeadlinePassed,
               "refresh deadline passed during the TLS handshake"};
      return false;
    }
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      error = {ConnectErrorKind::Tls,
               std::string("TLS: certificate verify failed: ") +
                   X509_verify_cert_error_string(verify)};
      return false;
    }
    std::string message = last_tls_error("handshake failed");
    if (status == IoStatus::Closed || status == IoStatus::Truncated) {
      message += ": " + describe(status);
    }
    error = {ConnectErrorKind::Tls, message};
    return false;
  }
  return true;
}

bool Connection::session_resumed() const {
  return ssl != nullptr && SSL_session_reused(ssl) == 1;
}

IoResult Connection::read(char* data, std::size_t size) {
  if (ssl != nullptr) {
    IoStatus status = IoStatus::Ok;
    std::size_t got = 0;
    const int n =
        run_tls([&] { return SSL_read_ex(ssl, data, size, &got); }, status);
    if (n > 0) return {IoStatus::Ok, got};
    return {status == IoStatus::Ok ? IoStatus::Error : status, 0};
  }
  for (;;) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) return {IoStatus::Ok, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::Closed, 0};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {IoStatus::Error, 0};
    if (const IoStatus ready = wait_for(Wait::Read); ready != IoStatus::Ok)
      return {ready, 0};
  }
}

IoStatus Connection::write_all(std::string_view bytes) {
  if (ssl != nullptr) {
    IoStatus status = IoStatus::Ok;
    std::size_t written = 0;
    const int n = run_tls(
        [&] { return SSL_write_ex(ssl, bytes.data(), bytes.size(), &written); },
        status);
    if (n > 0 && written == bytes.size()) return IoStatus::Ok;
    return status == IoStatus::Ok ? IoStatus::Error : status;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const IoStatus ready = wait_for(Wait::Write); ready != IoStatus::Ok)
        return ready;
    } else {
      return IoStatus::Error;
    }
  }
  return IoStatus::Ok;
}

}  // namespace vurn::net
