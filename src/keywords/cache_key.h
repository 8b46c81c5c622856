// The cache key of a keyword set. Pure function; thread-safe.
#ifndef VURN_KEYWORDS_CACHE_KEY_H_
#define VURN_KEYWORDS_CACHE_KEY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::keywords {

// filter + "_" + (version or "latest"). Distinct pairs may share a key
// (a_b + c and a + b_c); they then share one entry.
std::string cache_key(std::string_view filter,
                      std::optional<std::string_view> version);

// Whether `key` equals cache_key(filter, version), found without building
// it: a check compares its arguments with the key it used last this way.
// Whether the `n` bytes at `a` and `b` are equal. Inline, and a word at a
// time (overlapping words at the end): the strings a check compares
// are short, and a library call per part cost more than the comparing.
inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
  const auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 < n; i += 8) {
      if (word(a + i) != word(b + i)) return false;
    }
    return word(a + n - 8) == word(b + n - 8);
  }
  if (n >= 4) {
    const auto half = [](const char* p) {
      std::uint32_t w;
      std::memcpy(&w, p, sizeof w);
      return w;
    };
    return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

inline bool is_cache_key(std::string_view key, std::string_view filter,
                         std::optional<std::string_view> version) noexcept {
  const std::string_view suffix = version.value_or("latest");
  return key.size() == filter.size() + 1 + suffix.size() &&
         same_bytes(key.data(), filter.data(), filter.size()) &&
         key[filter.size()] == '_' &&
         same_bytes(key.data() + filter.size() + 1, suffix.data(),
                    suffix.size());
}

}  // namespace vurn::keywords

#endif  // VURN_KEYWORDS_CACHE_KEY_H_
