/*
 * vurn-keywords, C interface.
 *
 * c_vurn_keywords_match asks whether `input` contains a keyword of the keyword
 * set named by `filter` and, optionally, `version`. The set is fetched from
 * the keyword service on first use and kept for the lifetime the service
 * grants. c_vurn_keywords_find gives the same answer and also which keyword
 * matched and where; c_vurn_keywords_preload fetches and compiles a set
 * ahead of its first check; c_vurn_keywords_last_error describes the
 * calling thread's last failed call.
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
VURN_EXPORT int64_t c_vurn_keywords_find(const char* input, const char* filter,
                                         const char* version,
                                         struct vurn_keywords_hit* hit)
    VURN_NOEXCEPT;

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

#ifdef __cplusplus
}
#endif

#endif /* VURN_KEYWORDS_C_H_ */
