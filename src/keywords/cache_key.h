// The cache key of a keyword set. Pure function; thread-safe.
#ifndef VURN_KEYWORDS_CACHE_KEY_H_
#define VURN_KEYWORDS_CACHE_KEY_H_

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
bool is_cache_key(std::string_view key, std::string_view filter,
                  std::optional<std::string_view> version) noexcept;

}  // namespace vurn::keywords

#endif  // VURN_KEYWORDS_CACHE_KEY_H_
