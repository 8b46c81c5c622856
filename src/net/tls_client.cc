#include "net/tls_client.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>

#include <map>
#include <memory>
#include <new>

#include "net/builtin_roots.h"

namespace vurn::net {
namespace {

// Offered in this order. TLS 1.3 suites and TLS 1.2 cipher suites are set
// separately in OpenSSL.
constexpr char TLS13_SUITES[] =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:"
    "TLS_CHACHA20_POLY1305_SHA256";
constexpr char TLS12_CIPHERS[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr char GROUPS[] = "X25519:P-256:P-384";
constexpr char SIGNATURE_SCHEMES[] =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:"
    "rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
    "rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

void free_key(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::string*>(pointer);
}

// Called by OpenSSL for every session (TLS 1.3: every ticket) the server
// grants; the cache keeps the newest per host and port.
int on_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* key =
      static_cast<std::string*>(SSL_get_ex_data(ssl, session_key_index()));
  auto* client =
      static_cast<TlsClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (key == nullptr || client == nullptr) return 0;
  client->store_session(*key, session);
  return 1;  // the cache took the reference
}

// Adds every certificate of `pem` to `store`; false when there is none or
// one does not parse.
bool load_certificates(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  int count = 0;
  bool ok = true;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    ok = ok && X509_STORE_add_cert(store, cert) == 1;
    X509_free(cert);
    ++count;
  }
  // The loop ends on "no start line" at the end of the text; anything else
  // is a broken certificate.
  const unsigned long error = ERR_peek_last_error();
  if (error != 0 && ERR_GET_REASON(error) != PEM_R_NO_START_LINE) ok = false;
  ERR_clear_error();
  BIO_free(bio);
  return ok && count > 0;
}

// OpenSSL frees its global state at exit unless told not to, and a refresh
// still running on another thread then uses freed memory. The library's own
// first use turns that off; a host that set OpenSSL up itself has chosen.
void init_openssl() {
  static const bool done [[maybe_unused]] =
      OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

// The clients by trust anchors. Never destroyed: connections may still be
// closing while the process exits, and nothing here holds resources the
// operating system keeps. A forked child starts with none: its parent's
// clients may have been locked by threads the child does not have, and their
// sessions are the parent's.
struct Clients {
  std::mutex lock;
  std::map<std::string, TlsClient*, std::less<>>* by_anchors =
      new std::map<std::string, TlsClient*, std::less<>>();
};

Clients& clients() {
  static Clients* const all = [] {
    auto* made = new Clients();
    pthread_atfork(nullptr, nullptr, [] {
      // The parent's clients stay allocated in the child, unused.
      Clients& fresh = clients();
      new (&fresh.lock) std::mutex();
      auto* none =
          new (std::nothrow) std::map<std::string, TlsClient*, std::less<>>();
      if (none != nullptr) fresh.by_anchors = none;
    });
    return made;
  }();
  return *all;
}

SSL_CTX* make_context(std::string_view trust_anchors_pem) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return nullptr;
  const bool configured =
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
      SSL_CTX_set_ciphersuites(ctx, TLS13_SUITES) == 1 &&
      SSL_CTX_set_cipher_list(ctx, TLS12_CIPHERS) == 1 &&
      SSL_CTX_set1_groups_list(ctx, GROUPS) == 1 &&
      SSL_CTX_set1_sigalgs_list(ctx, SIGNATURE_SCHEMES) == 1 &&
      load_certificates(SSL_CTX_get_cert_store(ctx), trust_anchors_pem.empty()
                                                         ? builtin_roots_pem()
                                                         : trust_anchors_pem);
  if (!configured) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // No compression; tickets stay on (SSL_OP_NO_TICKET is not set). No ALPN,
  // no client certificate and no early data are configured.
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
  // Sessions live in TlsClient's own bounded cache: OpenSSL's client side
  // never looks sessions up by itself.
  SSL_CTX_set_session_cache_mode(
      ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, on_new_session);
  return ctx;
}

}  // namespace

bool holds_certificates(std::string_view pem) {
  init_openssl();
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return false;
  const bool ok = load_certificates(store, pem);
  X509_STORE_free(store);
  return ok;
}

int session_key_index() {
  static const int index =
      SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_key);
  return index;
}

TlsClient* TlsClient::get(std::string_view trust_anchors_pem) {
  init_openssl();
  Clients& all = clients();
  std::lock_guard<std::mutex> lock(all.lock);
  auto* const by_anchors = all.by_anchors;
  if (auto found = by_anchors->find(trust_anchors_pem);
      found != by_anchors->end()) {
    return found->second;
  }
  SSL_CTX* ctx = make_context(trust_anchors_pem);
  if (ctx == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  auto* client = new TlsClient(ctx);
  SSL_CTX_set_app_data(ctx, client);
  by_anchors->emplace(std::string(trust_anchors_pem), client);
  return client;
}

SSL_SESSION* TlsClient::take_session(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = by_key.find(key);
  if (found == by_key.end()) return nullptr;
  SSL_SESSION* session = found->second->second;
  if (SSL_SESSION_is_resumable(session) != 1) {
    SSL_SESSION_free(session);
    sessions.erase(found->second);
    by_key.erase(found);
    return nullptr;
  }
  SSL_SESSION_up_ref(session);
  return session;
}

std::size_t TlsClient::session_count() {
  std::lock_guard<std::mutex> lock(mutex);
  return sessions.size();
}

void TlsClient::store_session(const std::string& key, SSL_SESSION* session) {
  std::lock_guard<std::mutex> lock(mutex);
  if (const auto found = by_key.find(key); found != by_key.end()) {
    SSL_SESSION_free(found->second->second);
    sessions.erase(found->second);
    by_key.erase(found);
  }
  sessions.emplace_back(key, session);
  by_key[key] = std::prev(sessions.end());
  while (sessions.size() > MAX_SESSIONS) {
    by_key.erase(sessions.front().first);
    SSL_SESSION_free(sessions.front().second);
    sessions.pop_front();
  }
}

}  // namespace vurn::net
