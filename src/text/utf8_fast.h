// A fast yes/no UTF-8 check for validate_utf8(), which runs on the caller's
// text at every check. Pure; thread-safe.
#ifndef VURN_TEXT_UTF8_FAST_H_
#define VURN_TEXT_UTF8_FAST_H_

#include <optional>
#include <string_view>

#include "text/utf8.h"

namespace vurn::text {

// Whether `bytes` is valid UTF-8 (RFC 3629), checked 16 bytes at a time with
// the processor's vector unit (SSSE3); empty when there is none.
std::optional<bool> is_valid_utf8_vector(std::string_view bytes) noexcept;

// check_c_string's vector pass on its own, in every build, for tests: it
// reads whole aligned 16-byte blocks up to the one holding the NUL, which
// must all be readable. Empty when there is no vector unit.
std::optional<CStringCheck> check_c_string_blocks(const char* c_str) noexcept;

}  // namespace vurn::text

#endif  // VURN_TEXT_UTF8_FAST_H_
