// vurn-keywords, C++ interface (C++17 or later).
//
// vurn_keywords_match asks whether `input` contains a keyword of the keyword
// set named by `filter` and, optionally, `version`; vurn_keywords_find also
// tells which keyword matched and where; vurn_keywords_preload fetches and
// compiles a set ahead of its first check; vurn_keywords_last_error
// describes the calling thread's last failed call. Safe to call from any
// number of threads; never throws. The first call in the process reads the
// environment once (see get_url).
#ifndef VURN_KEYWORDS_H_
#define VURN_KEYWORDS_H_

#if __cplusplus < 201703L
#error "vurn/keywords.h needs C++17 or later; C and C++98 use vurn/keywords_c.h"
#endif

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vurn/export.h"
#include "vurn/keywords_c.h"
#include "vurn/result.h"

// true when some keyword pattern matches the input after the set's preprocess
// pattern has been removed from it, false when none does, or the error.
// Arguments must be valid UTF-8 (otherwise VurnError::InvalidInput).
VURN_EXPORT VurnResult<bool> vurn_keywords_match(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) noexcept;

// A null version means no version, as in the C interface; without this
// overload, nullptr would become a std::string_view from a null pointer.
inline VurnResult<bool> vurn_keywords_match(std::string_view input,
                                            std::string_view filter,
                                            std::nullptr_t) noexcept {
  return vurn_keywords_match(input, filter, std::nullopt);
}

// Which keyword matched, and where.
struct VurnHit {
  std::size_t keyword_index;  // the first matching keyword, in list order
  // Bytes [start, end) of the input holding that keyword's leftmost match
  // in the text left after the preprocess removal: the smallest stretch of
  // the input that holds it, removed characters inside included.
  std::size_t start;
  std::size_t end;
  std::string pattern;  // the keyword's pattern text
};

// The same answer and errors as vurn_keywords_match: the hit when a keyword
// matches, no hit when none does, or the error.
VURN_EXPORT VurnResult<std::optional<VurnHit>> vurn_keywords_find(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) noexcept;

// A null version means no version, as for vurn_keywords_match.
inline VurnResult<std::optional<VurnHit>> vurn_keywords_find(
    std::string_view input, std::string_view filter, std::nullptr_t) noexcept {
  return vurn_keywords_find(input, filter, std::nullopt);
}

// Fetches the set now when it is missing or stale (the same log line and
// exchange as a check) and compiles its patterns, so the next checks pay
// for neither. The refresh's error, or InvalidPattern (with one report line
// on standard error) when a pattern does not compile; the set then stays
// stored and checks answer as before.
VURN_EXPORT VurnResult<void> vurn_keywords_preload(
    std::string_view filter, std::optional<std::string_view> version) noexcept;

// A null version means no version, as for vurn_keywords_match.
inline VurnResult<void> vurn_keywords_preload(std::string_view filter,
                                              std::nullptr_t) noexcept {
  return vurn_keywords_preload(filter, std::nullopt);
}

// A one-line description of the calling thread's last failed call of
// vurn_keywords_match, _find or _preload (or their C forms), such as
// "status 401 from http://***@127.0.0.1:8080/keywords"; empty when that call
// succeeded. Credentials are shown as ***.
VURN_EXPORT std::string vurn_keywords_last_error() noexcept;

// The endpoint URL from the environment: VURN_KEYWORDS_URL unchanged, or the
// built-in endpoint with VURN_KEYWORDS_AUTH as its user-info. Exactly one of
// the two must be set (an empty value counts as set, a value that is not
// valid UTF-8 as unset); otherwise VurnError::AuthOrUrlMissing.
VURN_EXPORT VurnResult<std::string> get_url() noexcept;

#endif  // VURN_KEYWORDS_H_
