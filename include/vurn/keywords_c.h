/*
 * vurn-keywords, C interface.
 *
 * c_vurn_keywords_match asks whether `input` contains a keyword of the keyword
 * set named by `filter` and, optionally, `version`. The set is fetched from
 * the keyword service on first use and kept for the lifetime the service
 * grants. c_vurn_keywords_find gives the same answer and also which keyword
 * matched and where; c_vurn_keywords_preload fetches and compiles a set
 * ahead of its first check; c_vurn_keywords_last_error describes the
 * calling thread's last failed call. These use the process-wide checker,
 * configured from the environment; a checker object (see "Checker objects"
 * below) has its own configuration instead.
 *
 * Conventions:
 *  - All strings are NUL-terminated UTF-8 and belong to the caller; the
 *    library only reads them during the call and keeps no pointer to them.
 *  - `input` and `filter` are required; `version` may be NULL (no version).
 *  - The result is 1 (a keyword matches), 0 (none matches) or one of the
 *    negative codes below.
 *  - Safe to call from any number of threads. The first call reads the
 *    environment (VURN_KEYWORDS_URL, VURN_KEYWORDS_AUTH,
 *    VURN_KEYWORDS_CA_FILE) once for the life of the process.
 *
 * Plain C89 and usable from C++98.
 */
#ifndef VURN_KEYWORDS_C_H_
#define VURN_KEYWORDS_C_H_

#include <stddef.h>
#include <stdint.h>

#include "vurn/export.h"
#include "vurn/version.h"

/* Both configuration variables are set, or neither is. */
#define VURN_KEYWORDS_AUTH_OR_URL_MISSING (-1)
/* The keyword service answered 403. */
#define VURN_KEYWORDS_INVALID_CREDENTIALS (-2)
/* Fetching the keyword set failed (network, TLS, error status, time limit). */
#define VURN_KEYWORDS_CACHE_REFRESH_ERROR (-3)
/* The service's answer is not a valid keyword-set document. */
#define VURN_KEYWORDS_PARSE_ERROR (-4)
/* The endpoint URL, or a redirect target, is not a usable URL. */
#define VURN_KEYWORDS_INVALID_URL (-5)
/* `input` or `filter` is NULL, or an argument is not valid UTF-8. */
#define VURN_KEYWORDS_INVALID_INPUT (-6)
/* A pattern of the keyword set that the check reached does not compile. */
#define VURN_KEYWORDS_INVALID_PATTERN (-7)

#ifdef __cplusplus
extern "C" {
#endif

VURN_EXPORT int64_t c_vurn_keywords_match(const char* input, const char* filter,
                                          const char* version) VURN_NOEXCEPT;

/* The name of a negative result code, such as "InvalidCredentials";
   "Unknown" for any other value. A static string: never free it. */
VURN_EXPORT const char* c_vurn_keywords_error_name(int64_t code) VURN_NOEXCEPT;

/* The version of the loaded library, such as "0.1.0". A static string. */
VURN_EXPORT const char* c_vurn_keywords_version(void) VURN_NOEXCEPT;

/* Which keyword matched, and where. */
struct vurn_keywords_hit {
  /* The first keyword of the set, in list order, that matches (from 0). */
  int64_t keyword_index;
  /* Bytes [start, end) of `input` holding that keyword's leftmost match.
   * The keyword is searched in the text left after the set's preprocess
   * pattern was removed; the span is the smallest stretch of `input` that
   * holds the matched text, so removed characters inside it are included. */
  size_t start;
  size_t end;
};

/* The same check, answers, codes and output as c_vurn_keywords_match. On 1,
 * fills `*hit`; on any other result sets it to {-1, 0, 0}. `hit` may be NULL:
 * the call then answers exactly as c_vurn_keywords_match. */
VURN_EXPORT int64_t
c_vurn_keywords_find(const char* input, const char* filter, const char* version,
                     struct vurn_keywords_hit* hit) VURN_NOEXCEPT;

/* Fetches the set now when it is missing or stale (with the same log line
 * and exchange as a check) and compiles its patterns, so the next checks pay
 * for neither. 0 on success, the refresh's negative code, or
 * VURN_KEYWORDS_INVALID_PATTERN (with one report line on standard error)
 * when a pattern does not compile: the set stays stored and checks answer
 * as before. `filter` is required, `version` may be NULL. */
VURN_EXPORT int64_t c_vurn_keywords_preload(const char* filter,
                                            const char* version) VURN_NOEXCEPT;

/* Copies a one-line description of the calling thread's last failed call
 * ("connect 127.0.0.1:8080: connection refused") into `buffer`, truncated
 * to `size` - 1 bytes and NUL-terminated, and returns its full length
 * without the NUL; 0 (and an empty string) when that call succeeded or none
 * was made. `buffer` may be NULL when `size` is 0. Credentials are shown as
 * ***. Nothing is written to any stream. Only the check, find and preload
 * entry points change what it reports. */
VURN_EXPORT size_t c_vurn_keywords_last_error(char* buffer,
                                              size_t size) VURN_NOEXCEPT;

/* Checker objects.
 *
 * A checker has its own endpoint, trust anchors, limits, log sink and cache,
 * independent of every other checker and of the process-wide one. Build its
 * options with c_vurn_keywords_options_new and the setters, make it with
 * c_vurn_keywords_checker_new, check with c_vurn_keywords_checker_match,
 * _find and _preload, and free it with c_vurn_keywords_checker_free.
 *  - The setters only record a value; c_vurn_keywords_checker_new checks them
 *    all and refuses the options (NULL and the reason) when one is out of its
 *    bounds. The options may be freed or reused once the checker is made.
 *  - A check takes its text as pointer and length: any bytes, NUL included,
 *    which must be UTF-8. `filter` and `version` are NUL-terminated as above.
 *  - `error` (may be NULL when `error_size` is 0) receives the one-line
 *    reason of a failure of that call, truncated to `error_size` - 1 bytes and
 *    NUL-terminated; an empty string on success. Nothing thread-local is
 *    read or written: c_vurn_keywords_last_error is unchanged by these calls.
 *  - Every function is safe to call from any number of threads, except that
 *    freeing a checker while other threads still use it is the caller's
 *    error, as is using it afterwards. */

/* Kinds of log lines, as the sink receives them. */
#define VURN_KEYWORDS_LOG_REFRESH 0 /* "Loading keywords" line: stderr */
#define VURN_KEYWORDS_LOG_STATUS 1  /* status report: stdout */
#define VURN_KEYWORDS_LOG_FAULT 2   /* fault report: stderr */

/* Receives one line, without its line feed (`length` bytes, not
 * NUL-terminated), on the thread of the call that produced it. */
typedef void (*vurn_keywords_log_sink)(void* user, int kind, const char* line,
                                       size_t length);

typedef struct vurn_keywords_options vurn_keywords_options;
typedef struct vurn_keywords_checker vurn_keywords_checker;

/* New options with the process-wide checker's defaults; NULL when out of
 * memory. Free with c_vurn_keywords_options_free (NULL is fine). */
VURN_EXPORT vurn_keywords_options* c_vurn_keywords_options_new(void)
    VURN_NOEXCEPT;
VURN_EXPORT void c_vurn_keywords_options_free(vurn_keywords_options* options)
    VURN_NOEXCEPT;

/* Exactly one of url and auth must be set. `url` is the endpoint URL;
 * `user_password` ("user:password") selects the built-in endpoint with those
 * credentials. NULL unsets. */
VURN_EXPORT void c_vurn_keywords_options_set_url(vurn_keywords_options* options,
                                                 const char* url) VURN_NOEXCEPT;
VURN_EXPORT void c_vurn_keywords_options_set_auth(
    vurn_keywords_options* options, const char* user_password) VURN_NOEXCEPT;
/* Certificates trusted besides the built-in roots: a PEM file, or PEM text
 * in memory (`length` bytes). At most one of the two; NULL unsets. At most
 * 1 MiB, holding at least one certificate. */
VURN_EXPORT void c_vurn_keywords_options_set_ca_file(
    vurn_keywords_options* options, const char* path) VURN_NOEXCEPT;
VURN_EXPORT void c_vurn_keywords_options_set_ca_pem(
    vurn_keywords_options* options, const char* pem,
    size_t length) VURN_NOEXCEPT;
/* Time limits in milliseconds, each from 1 to 600000: the connect budget per
 * hop (default 30000), the longest wait for progress once connected (30000)
 * and the whole refresh exchange (60000). */
VURN_EXPORT void c_vurn_keywords_options_set_connect_budget_ms(
    vurn_keywords_options* options, uint64_t milliseconds) VURN_NOEXCEPT;
VURN_EXPORT void c_vurn_keywords_options_set_idle_limit_ms(
    vurn_keywords_options* options, uint64_t milliseconds) VURN_NOEXCEPT;
VURN_EXPORT void c_vurn_keywords_options_set_refresh_deadline_ms(
    vurn_keywords_options* options, uint64_t milliseconds) VURN_NOEXCEPT;
/* The most body bytes accepted, from 1 to 64 MiB (the default). */
VURN_EXPORT void c_vurn_keywords_options_set_max_body(
    vurn_keywords_options* options, uint64_t bytes) VURN_NOEXCEPT;
/* Every log line goes to `sink` with `user`; a NULL sink drops them all.
 * Unset (the default): the lines go to standard error and output as the
 * process-wide checker writes them. */
VURN_EXPORT void c_vurn_keywords_options_set_log_sink(
    vurn_keywords_options* options, vurn_keywords_log_sink sink,
    void* user) VURN_NOEXCEPT;

/* Refresh behaviour; all off by default (see vurn::CheckerOptions in
 * vurn/checker.h for the details).
 * background_refresh: nonzero lets the checker own one thread that refreshes
 *   each stored set before it expires and retries failures, so checks of a
 *   loaded set never wait for the network; joined by
 *   c_vurn_keywords_checker_free.
 * stale_if_error_s: after a failed refresh, checks answer from the last
 *   stored set for up to this many seconds past its expiry; 0 (off) to
 *   604800 (7 days).
 * retry_after_s: after a failed refresh of a key, no exchange for it for
 *   `min_seconds`, doubling up to `max_seconds` (with up to a fifth more at
 *   random); 1 <= min <= max <= 86400. 0, 0 unsets (no back-off).
 * revalidate: nonzero sends If-None-Match / If-Modified-Since from the
 *   stored set's ETag / Last-Modified; a 304 renews the stored set. */
VURN_EXPORT void c_vurn_keywords_options_set_background_refresh(
    vurn_keywords_options* options, int enabled) VURN_NOEXCEPT;
VURN_EXPORT void c_vurn_keywords_options_set_stale_if_error_s(
    vurn_keywords_options* options, uint64_t seconds) VURN_NOEXCEPT;
VURN_EXPORT void c_vurn_keywords_options_set_retry_after_s(
    vurn_keywords_options* options, uint64_t min_seconds,
    uint64_t max_seconds) VURN_NOEXCEPT;
VURN_EXPORT void c_vurn_keywords_options_set_revalidate(
    vurn_keywords_options* options, int enabled) VURN_NOEXCEPT;

/* A checker with an empty cache, or NULL with the reason in `error` (see
 * above) when an option is refused or memory runs out. No network I/O. */
VURN_EXPORT vurn_keywords_checker* c_vurn_keywords_checker_new(
    const vurn_keywords_options* options, char* error,
    size_t error_size) VURN_NOEXCEPT;
/* NULL is fine. */
VURN_EXPORT void c_vurn_keywords_checker_free(vurn_keywords_checker* checker)
    VURN_NOEXCEPT;

/* As c_vurn_keywords_match, _find and _preload, on this checker. A NULL
 * checker or filter, or a NULL `input` with a nonzero length, gives
 * VURN_KEYWORDS_INVALID_INPUT with the reason and no fault report; a NULL
 * `input` with length 0 is the empty text. */
VURN_EXPORT int64_t c_vurn_keywords_checker_match(
    vurn_keywords_checker* checker, const char* input, size_t input_length,
    const char* filter, const char* version, char* error,
    size_t error_size) VURN_NOEXCEPT;
VURN_EXPORT int64_t c_vurn_keywords_checker_find(
    vurn_keywords_checker* checker, const char* input, size_t input_length,
    const char* filter, const char* version, struct vurn_keywords_hit* hit,
    char* error, size_t error_size) VURN_NOEXCEPT;
VURN_EXPORT int64_t c_vurn_keywords_checker_preload(
    vurn_keywords_checker* checker, const char* filter, const char* version,
    char* error, size_t error_size) VURN_NOEXCEPT;

/* What a checker holds for one cache key. Valid during the callback only. */
struct vurn_keywords_set_info {
  const char* filter;  /* NUL-terminated */
  const char* version; /* NULL when the key has no version */
  int stored;          /* 1 when a refresh of the key has succeeded */
  int fresh;           /* 1 when stored and not yet expired */
  int64_t expires_at;  /* Unix seconds; 0 when nothing is stored */
  uint64_t keyword_count;
  uint64_t memory_bytes; /* the stored text and its bookkeeping */
  uint64_t refreshes_succeeded;
  uint64_t refreshes_failed;
  const char* last_failure; /* "" when no refresh failed */
  int64_t last_failure_at;  /* Unix seconds; 0 when none failed */
  uint64_t checks;          /* match and find calls answered from a set */
  uint64_t matches;         /* those that found a keyword */
};

typedef void (*vurn_keywords_set_callback)(
    void* user, const struct vurn_keywords_set_info* info);

/* Calls `callback` once per cache key the checker was asked for, and returns
 * how many; VURN_KEYWORDS_INVALID_INPUT for a NULL checker or callback, or
 * when out of memory. Never waits for a refresh. */
VURN_EXPORT int64_t c_vurn_keywords_checker_sets(
    const vurn_keywords_checker* checker, vurn_keywords_set_callback callback,
    void* user) VURN_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VURN_KEYWORDS_C_H_ */
