// The lifetime of a keyword set from the answer's Cache-Control header.
// Pure function; thread-safe.
#ifndef VURN_KEYWORDS_CACHE_CONTROL_H_
#define VURN_KEYWORDS_CACHE_CONTROL_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace vurn::keywords {

// Lifetime of a set whose answer carries no usable max-age.
inline constexpr std::uint64_t CACHE_EXPIRATION_DEFAULT = 3600;

// The last max-age in seconds, or CACHE_EXPIRATION_DEFAULT when the header is
// absent, holds no max-age, or is disregarded. Directives are split at every
// comma (quotes are not honoured), names match case-sensitively, and a
// max-age, max-stale or min-fresh with a missing or bad number anywhere in the
// value makes the whole header disregarded.
std::uint64_t lifetime_seconds(std::optional<std::string_view> cache_control);

// Why a header gives the lifetime it gives, for diagnostics.
enum class LifetimeSource {
  MaxAge,       // the header's (last) max-age
  NoHeader,     // the default: no Cache-Control header
  NoMaxAge,     // the default: the header holds no max-age
  Disregarded,  // the default: a bad max-age, max-stale or min-fresh
};

struct Lifetime {
  std::uint64_t seconds;
  LifetimeSource source;
};

// lifetime_seconds with its reason.
Lifetime lifetime_of(std::optional<std::string_view> cache_control);

}  // namespace vurn::keywords

#endif  // VURN_KEYWORDS_CACHE_CONTROL_H_
