// The process-wide TLS client settings: protocol versions, cipher suites,
// groups and signature schemes in our order of preference, the trusted root
// certificates, and a cache of up to 256 sessions that later connections to
// the same host and port resume. Created once, at the first TLS connection,
// and never destroyed. Thread-safe.
#ifndef VURN_NET_TLS_CLIENT_H_
#define VURN_NET_TLS_CLIENT_H_

#include <openssl/ssl.h>

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vurn::net {

class TlsClient {
 public:
  // The client that trusts exactly the certificates in `trust_anchors_pem`,
  // or the built-in roots when it is empty (always so in production). One
  // client per distinct set of anchors, created on first use, kept for the
  // life of the process. Null when the anchors cannot be loaded.
  static TlsClient* get(std::string_view trust_anchors_pem = {});

  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  SSL_CTX* context() const { return ctx; }

  // Session cache keyed by "host:port". take() returns a new reference (or
  // null); store() adopts the reference it is given.
  SSL_SESSION* take_session(const std::string& key);
  void store_session(const std::string& key, SSL_SESSION* session);

  std::size_t session_count();

  static constexpr std::size_t MAX_SESSIONS = 256;

 private:
  explicit TlsClient(SSL_CTX* context) : ctx(context) {}

  SSL_CTX* ctx;
  std::mutex mutex;
  // Least recently stored at the front.
  std::list<std::pair<std::string, SSL_SESSION*>> sessions;
  std::unordered_map<std::string, decltype(sessions)::iterator> by_key;
};

// The ex_data slot of an SSL object that holds its session-cache key.
int session_key_index();

// True when `pem` holds at least one certificate and every certificate in it
// parses: text a TlsClient can take as trust anchors.
bool holds_certificates(std::string_view pem);

}  // namespace vurn::net

#endif  // VURN_NET_TLS_CLIENT_H_
