/*
 * Runs a scripted test server. The constructor binds a loopback listener on a port the kernel
 * picks, loads a TLS context from the test certificates when asked, and starts run() on its own
 * thread. run() takes the steps in order, one accepted connection each. It reads the request head,
 * compares it byte for byte with the step's expectation after {port} substitution, and then writes
 * the reply pieces. Mismatches and missed connections go to problems through record(), which
 * shares the mutex with resumed(). finish() joins the thread before copying problems, and the
 * destructor calls it before freeing the context and closing the listener.
 */
#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vurn::test_support {
namespace {

// How long a step waits for its connection, and the receive/send time-out on each accepted socket;
// the latter is set in whole seconds, so 5000 becomes 5 s.
constexpr int ACCEPT_WAIT_MS = 5000;
constexpr int READ_WAIT_MS = 5000;
// The read loop stops once this much has been collected, so a client that never sends the blank
// line cannot grow the buffer without end.
constexpr std::size_t MAX_REQUEST = 1 << 20;

std::string replace_port(std::string text, std::uint16_t port) {
  const std::string mark = "{port}";
  for (std::size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at)) {
    text.replace(at, mark.size(), std::to_string(port));
  }
  return text;
}

// Plain or TLS I/O on one accepted socket.
struct Peer {
  int fd;
  // Null for plain transport; run() sets it with SSL_new for TLS and frees it after the step.
  SSL* ssl = nullptr;

  // >0 bytes, 0 end of stream, <0 error or time-out.
  long read(char* data, std::size_t size) {
    // SSL_read returns <= 0 both on close and on failure; only a received close_notify counts as
    // end of stream, and anything else, a time-out included, maps to -1 as recv does.
    if (ssl != nullptr) {
      const int n = SSL_read(ssl, data, static_cast<int>(size));
      return n > 0 ? n
                   : (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }
    return ::recv(fd, data, size, 0);
  }
  bool write(std::string_view bytes) {
    // send and SSL_write may take fewer bytes than offered, so this loops; a result of zero or
    // less, such as a hung-up peer or the send time-out, ends with false.
    while (!bytes.empty()) {
      const long n =
          ssl != nullptr
              ? SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()))
              : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

// Shows CR and LF as escapes but keeps a real newline after each "\n", so a reported request still
// reads line by line.
std::string escape(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The expected header order and casing, ending with the blank line; any "{port}" in host is left
// for run() to substitute.
std::string expected_get(const std::string& target, const std::string& host,
                         const std::string& authorization) {
  std::string text = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                     "\r\nUser-Agent: vurn-keywords/" VURN_VERSION
                     "\r\nAccept: */*\r\naccept-encoding: gzip\r\n";
  if (!authorization.empty()) {
    text += "Authorization: Basic " + authorization + "\r\n";
  }
  return text + "\r\n";
}

std::string with_length(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

std::string cert_path(std::string_view name) {
  return std::string(VURN_TEST_CERTS_DIR) + "/" + std::string(name);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ScriptedServer::ScriptedServer(std::vector<Step> script, Transport mode)
    : steps(std::move(script)), transport(mode) {
  std::signal(SIGPIPE,
              SIG_IGN);  // a client that hangs up must not kill the test
  listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
  // Port 0 lets the kernel choose; getsockname below reads the choice back into listen_port.
  address.sin_port = 0;
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&address),
             sizeof address) != 0 ||
      ::listen(listen_fd, 16) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
  listen_port = ntohs(address.sin_port);
  if (transport == Transport::Tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr ||
        SSL_CTX_use_certificate_chain_file(
            ctx, cert_path("localhost.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, cert_path("localhost.key").c_str(),
                                    SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("cannot load the test certificate");
    }
    // Held as void* in the class and cast back where used; the destructor frees it.
    tls_context = ctx;
  }
  // Started last, because run() uses the listener and the TLS context from the new thread.
  thread = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
  finish();
  if (tls_context != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context));
  ::close(listen_fd);
}

void ScriptedServer::record(std::string problem) {
  std::lock_guard<std::mutex> lock(mutex);
  problems.push_back(std::move(problem));
}

std::vector<std::string> ScriptedServer::finish() {
  // Joining first means no step can still be recording when problems is copied; a second call
  // finds the thread already joined.
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> lock(mutex);
  return problems;
}

std::vector<bool> ScriptedServer::resumed() {
  std::lock_guard<std::mutex> lock(mutex);
  return resumptions;
}

void ScriptedServer::run() {
  for (std::size_t index = 0; index < steps.size(); ++index) {
    const Step& step = steps[index];
    const std::string label = "step " + std::to_string(index + 1) + ": ";
    pollfd waiting{listen_fd, POLLIN, 0};
    // Without a connection in time, the remaining steps are skipped and only this problem is
    // recorded.
    if (::poll(&waiting, 1, ACCEPT_WAIT_MS) != 1) {
      record(label + "no connection came");
      return;
    }
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      record(label + "accept failed");
      return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval limit{READ_WAIT_MS / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    Peer peer{fd};
    bool handshake_ok = true;
    if (transport == Transport::Tls) {
      peer.ssl = SSL_new(static_cast<SSL_CTX*>(tls_context));
      SSL_set_fd(peer.ssl, fd);
      // A failed handshake leaves handshake_ok false, so the request reads as empty and counts as
      // not resumed; clearing the error queue keeps it out of later steps.
      handshake_ok = SSL_accept(peer.ssl) == 1;
      ERR_clear_error();
      std::lock_guard<std::mutex> lock(mutex);
      resumptions.push_back(handshake_ok && SSL_session_reused(peer.ssl) == 1);
    }
    // The request: everything up to the empty line that ends its head.
    std::string request;
    char buffer[4096];
    // Reads up to the blank line after the headers; bytes after it in the same read are kept, so a
    // request with a body differs from a head-only expectation.
    while (handshake_ok && request.find("\r\n\r\n") == std::string::npos &&
           request.size() < MAX_REQUEST) {
      const long n = peer.read(buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string expected = replace_port(step.expect, listen_port);
    if (request != expected) {
      record(label + "expected request\n" + escape(expected) + "\ngot\n" +
             escape(request));
    }
    if (!request.empty()) {
      // Each piece is written once, then the last repeat_last more times: two pieces with
      // repeat_last 3 make five writes.
      const std::size_t pieces =
          step.reply.empty() ? 0 : step.reply.size() + step.repeat_last;
      for (std::size_t piece = 0; piece < pieces; ++piece) {
        // The pause makes each piece tend to arrive in a separate client read.
        if (piece > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(15));
        const std::string& bytes =
            step.reply[std::min(piece, step.reply.size() - 1)];
        // Only scripted pieces get {port} substituted; the repeats go out as they are.
        if (!peer.write(piece < step.reply.size()
                            ? replace_port(bytes, listen_port)
                            : bytes)) {
          break;
        }
      }
      if (step.hold.count() > 0) {
        // Silent until the client gives up (or the hold ends).
        pollfd client{fd, POLLIN, 0};
        ::poll(&client, 1, static_cast<int>(step.hold.count()));
      }
      // Without close_notify the TLS client sees a bare TCP close.
      if (peer.ssl != nullptr && step.close_notify) SSL_shutdown(peer.ssl);
    }
    if (peer.ssl != nullptr) SSL_free(peer.ssl);
    ::close(fd);
  }
}

}  // namespace vurn::test_support
