/*
 * vurn-keywords, C interface.
 *
 * c_vurn_keywords_match asks whether `input` contains a keyword of the keyword
 * set named by `filter` and, optionally, `version`. The set is fetched from
 * the keyword service on first use and kept for the lifetime the service
 * grants.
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

#ifdef __cplusplus
}
#endif

#endif /* VURN_KEYWORDS_C_H_ */
