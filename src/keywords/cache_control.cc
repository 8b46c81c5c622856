#include "keywords/cache_control.h"

#include <limits>

namespace vurn::keywords {
namespace {

// The header value reaches us as tab, space and visible ASCII only, so the
// ASCII members of Unicode's White_Space set are all that can occur.
bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal digits after at most one plus sign, at most the largest u64.
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::uint64_t lifetime_seconds(std::optional<std::string_view> cache_control) {
  return lifetime_of(cache_control).seconds;
}

Lifetime lifetime_of(std::optional<std::string_view> cache_control) {
  if (!cache_control.has_value()) {
    return {CACHE_EXPIRATION_DEFAULT, LifetimeSource::NoHeader};
  }
  std::optional<std::uint64_t> max_age;
  std::string_view rest = *cache_control;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view directive = rest.substr(0, comma);
    const std::size_t eq = directive.find('=');
    const std::string_view name = trim(directive.substr(0, eq));
    std::optional<std::string_view> argument;
    if (eq != std::string_view::npos) {
      const std::string_view after = directive.substr(eq + 1);
      argument =
          trim(after.substr(0, after.find('=')));  // a second "=" ends it
    }
    // Of the directives a cache understands, only these three take a value
    // that can be wrong; every other directive has no effect here.
    if (name == "max-age" || name == "max-stale" || name == "min-fresh") {
      const auto seconds = argument ? parse_seconds(*argument) : std::nullopt;
      if (!seconds) {
        // The whole header is disregarded.
        return {CACHE_EXPIRATION_DEFAULT, LifetimeSource::Disregarded};
      }
      if (name == "max-age") max_age = seconds;  // the last one counts
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!max_age) return {CACHE_EXPIRATION_DEFAULT, LifetimeSource::NoMaxAge};
  return {*max_age, LifetimeSource::MaxAge};
}

}  // namespace vurn::keywords
