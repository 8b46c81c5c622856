// vurn-keywords, checker objects (C++17 or later).
//
// A vurn::Checker is a keyword checker with its own configuration: its own
// endpoint, trust anchors, time and size limits, log sink and cache of
// keyword sets. Any number of checkers live side by side in one process,
// independent of each other and of the process-wide checker behind
// vurn_keywords_match (which is configured from the environment). Each call
// answers as the process-wide entry points do, and its result carries the
// one-line reason of a failure of that very call: no thread-local state.
//
// Every member is safe to call from any number of threads at once and never
// throws. Destroying (or moving from) a checker while other threads still use
// it is the caller's error.
#ifndef VURN_CHECKER_H_
#define VURN_CHECKER_H_

#if __cplusplus < 201703L
#error "vurn/checker.h needs C++17 or later; C and C++98 use vurn/keywords_c.h"
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vurn/export.h"
#include "vurn/keywords.h"
#include "vurn/keywords_c.h"
#include "vurn/result.h"

namespace vurn {

// What a log line is; the values are those of VURN_KEYWORDS_LOG_*.
enum class LogKind : int {
  RefreshLine = VURN_KEYWORDS_LOG_REFRESH,  // standard error by default
  StatusReport = VURN_KEYWORDS_LOG_STATUS,  // standard output by default
  FaultReport = VURN_KEYWORDS_LOG_FAULT,    // standard error by default
};

// Receives each line the checker would write to a stream, without its line
// feed, on the thread of the call that produced it (the refresh lines of a
// background refresh on the checker's own thread); `kind` is a LogKind.
// Called possibly from several threads at once.
struct LogSink {
  void (*write)(void* user, int kind, const char* line,
                std::size_t length) = nullptr;  // null: the lines are dropped
  void* user = nullptr;
};

// The bounds checked by Checker::create.
inline constexpr std::chrono::milliseconds MIN_TIME_LIMIT{1};
inline constexpr std::chrono::milliseconds MAX_TIME_LIMIT{600'000};
inline constexpr std::uint64_t MAX_BODY_LIMIT = std::uint64_t{64} << 20;
// stale_if_error: from 0 (off) to 7 days.
inline constexpr std::chrono::seconds MAX_STALE_IF_ERROR{7 * 24 * 3600};
// retry_after: 1 s <= min <= max <= 1 day.
inline constexpr std::chrono::seconds MIN_RETRY_AFTER{1};
inline constexpr std::chrono::seconds MAX_RETRY_AFTER{24 * 3600};

// The wait after a failed refresh of a key before the next exchange for it:
// `min` after the first failure, doubled after each further one up to `max`,
// each wait lengthened by up to a fifth at random so a fleet does not retry
// in step. A successful refresh starts again from `min`.
struct RetryAfter {
  std::chrono::seconds min;
  std::chrono::seconds max;
};

// A checker's configuration. The defaults are those of the process-wide
// checker.
struct CheckerOptions {
  // Exactly one of the two: the endpoint URL, or "user:password" for the
  // built-in endpoint (https://user:password@keywords.vurn.example/keywords),
  // as VURN_KEYWORDS_URL and VURN_KEYWORDS_AUTH are.
  std::optional<std::string> url;
  std::optional<std::string> auth;
  // At most one of the two: certificates trusted besides the built-in roots,
  // from a PEM file (as VURN_KEYWORDS_CA_FILE) or as PEM text. At most 1 MiB,
  // and it must hold at least one certificate.
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_pem;
  // Per hop, from before name resolution until a TCP connection stands.
  std::chrono::milliseconds connect_budget{30'000};
  // Once connected, the longest wait for progress of one read or write.
  std::chrono::milliseconds idle_limit{30'000};
  // The whole refresh exchange, redirects and body included.
  std::chrono::milliseconds refresh_deadline{60'000};
  // The most body bytes accepted, after the content coding is removed.
  std::uint64_t max_body = MAX_BODY_LIMIT;
  // Unset: refresh lines and fault reports on standard error, status reports
  // on standard output, as the process-wide checker writes them. Set: every
  // line goes to the sink instead (or nowhere, when its write is null).
  std::optional<LogSink> log;

  // How expiry and failures are handled. All off by default, which is the
  // process-wide checker's behaviour: a stale set is never used, a failed
  // refresh fails the check, and the next check tries again.
  //
  // The checker owns one thread that refreshes each stored set before it
  // expires (at 70 to 80 % of its lifetime, at random) and retries a failed
  // refresh after a back-off (retry_after, or 1 s doubling up to 60 s), so
  // checks of a loaded set never wait for the network. The thread starts with
  // the first stored set and is joined when the checker is destroyed (which
  // waits for an exchange under way, at most refresh_deadline). It is the only
  // thread the library starts. A forked child has no such thread; it starts
  // its own when it needs one.
  bool background_refresh = false;
  // When a refresh fails, checks answer from the last stored set for up to
  // this long past its expiry (the failure is logged and shown by sets());
  // later they fail as without it. 0 s (off) to MAX_STALE_IF_ERROR.
  std::chrono::seconds stale_if_error{0};
  // Back-off after a failed refresh: until the wait has passed, checks of
  // that key make no exchange and answer from the stale set (within
  // stale_if_error) or with the failure's code and reason. Unset: none.
  std::optional<RetryAfter> retry_after;
  // Keep each set's ETag and Last-Modified and send If-None-Match and
  // If-Modified-Since when refreshing it; a 304 renews the stored set with
  // the 304's lifetime and keeps its compiled patterns. Off: the request
  // carries no such header.
  bool revalidate = false;
};

// A VurnResult with the one-line reason of the failure ("status 401 from
// http://***@127.0.0.1:8080/keywords"); the reason is empty on success.
template <class T>
class [[nodiscard]] CheckerResult {
 public:
  CheckerResult(T value) : result(std::move(value)) {}
  CheckerResult(VurnError error, std::string reason)
      : result(error), why(std::move(reason)) {}

  bool has_value() const noexcept { return result.has_value(); }
  T& value() & { return result.value(); }
  const T& value() const& { return result.value(); }
  T&& value() && { return std::move(result).value(); }
  VurnError error() const { return result.error(); }
  const std::string& reason() const noexcept { return why; }

 private:
  VurnResult<T> result;
  std::string why;
};

template <>
class [[nodiscard]] CheckerResult<void> {
 public:
  CheckerResult() = default;
  CheckerResult(VurnError error, std::string reason)
      : result(error), why(std::move(reason)) {}

  bool has_value() const noexcept { return result.has_value(); }
  VurnError error() const { return result.error(); }
  const std::string& reason() const noexcept { return why; }

 private:
  VurnResult<void> result;
  std::string why;
};

// What a checker holds for one cache key.
struct SetInfo {
  std::string filter;  // as the first call that named the key gave them
  std::optional<std::string> version;
  bool stored = false;          // a refresh of the key has succeeded
  bool fresh = false;           // stored and not yet expired
  std::int64_t expires_at = 0;  // Unix seconds; 0 when nothing is stored
  std::size_t keyword_count = 0;
  // Bytes of the stored document's text and its bookkeeping (compiled
  // programs not included).
  std::size_t memory_bytes = 0;
  std::uint64_t refreshes_succeeded = 0;
  std::uint64_t refreshes_failed = 0;
  std::string last_failure;          // empty when no refresh failed
  std::int64_t last_failure_at = 0;  // Unix seconds; 0 when none failed
  std::uint64_t checks = 0;          // match and find calls answered from a set
  std::uint64_t matches = 0;         // those that found a keyword
};

class VURN_EXPORT Checker {
 public:
  // A checker with an empty cache, or InvalidInput (an option out of its
  // bounds, an unreadable CA file...), AuthOrUrlMissing (not exactly one of
  // url and auth) or InvalidUrl, with the reason. No network I/O.
  static CheckerResult<Checker> create(const CheckerOptions& options) noexcept;

  Checker(Checker&& other) noexcept;
  Checker& operator=(Checker&& other) noexcept;
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;
  ~Checker();

  // As vurn_keywords_match, vurn_keywords_find and vurn_keywords_preload,
  // with this checker's configuration and cache. `input` may hold any
  // bytes, NUL included, and must be UTF-8.
  CheckerResult<bool> match(
      std::string_view input, std::string_view filter,
      std::optional<std::string_view> version) const noexcept;
  CheckerResult<std::optional<VurnHit>> find(
      std::string_view input, std::string_view filter,
      std::optional<std::string_view> version) const noexcept;
  CheckerResult<void> preload(
      std::string_view filter,
      std::optional<std::string_view> version) const noexcept;

  // match()'s answer (its errors, fault reports and count in sets()
  // included) when it can be given at once: the set is stored, fresh and
  // compiled, and the calling thread has checked it since this checker last
  // stored a set. Such a call takes no lock, makes no exchange, compiles
  // nothing, starts no thread and waits for no other thread's refresh, so it
  // may be made where waiting is not allowed. An argument that is not UTF-8
  // is answered at once, as match() answers it. Nothing otherwise (nothing
  // counted or logged): call match(), which does what is needed.
  std::optional<CheckerResult<bool>> match_if_ready(
      std::string_view input, std::string_view filter,
      std::optional<std::string_view> version) const noexcept;

  // A null version means no version, as for vurn_keywords_match.
  CheckerResult<bool> match(std::string_view input, std::string_view filter,
                            std::nullptr_t) const noexcept {
    return match(input, filter, std::nullopt);
  }
  CheckerResult<std::optional<VurnHit>> find(std::string_view input,
                                             std::string_view filter,
                                             std::nullptr_t) const noexcept {
    return find(input, filter, std::nullopt);
  }
  CheckerResult<void> preload(std::string_view filter,
                              std::nullptr_t) const noexcept {
    return preload(filter, std::nullopt);
  }

  // One record per cache key asked for so far (InvalidInput only when out
  // of memory). Never waits for a refresh.
  CheckerResult<std::vector<SetInfo>> sets() const noexcept;

 private:
  class Impl;
  explicit Checker(Impl* made) noexcept : impl(made) {}
  Impl* impl;
};

}  // namespace vurn

#endif  // VURN_CHECKER_H_
