// vurn-keywords, C++ interface (C++17 or later).
//
// vurn_keywords_match asks whether `input` contains a keyword of the keyword
// set named by `filter` and, optionally, `version`. Safe to call from any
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

// The endpoint URL from the environment: VURN_KEYWORDS_URL unchanged, or the
// built-in endpoint with VURN_KEYWORDS_AUTH as its user-info. Exactly one of
// the two must be set (an empty value counts as set, a value that is not
// valid UTF-8 as unset); otherwise VurnError::AuthOrUrlMissing.
VURN_EXPORT VurnResult<std::string> get_url() noexcept;

#endif  // VURN_KEYWORDS_H_
