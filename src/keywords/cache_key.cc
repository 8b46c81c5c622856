#include "keywords/cache_key.h"

namespace vurn::keywords {

std::string cache_key(std::string_view filter,
                      std::optional<std::string_view> version) {
  const std::string_view suffix = version.value_or("latest");
  std::string key;
  key.reserve(filter.size() + 1 + suffix.size());
  key.append(filter);
  key.push_back('_');
  key.append(suffix);
  return key;
}

bool is_cache_key(std::string_view key, std::string_view filter,
                  std::optional<std::string_view> version) noexcept {
  const std::string_view suffix = version.value_or("latest");
  return key.size() == filter.size() + 1 + suffix.size() &&
         key.substr(0, filter.size()) == filter && key[filter.size()] == '_' &&
         key.substr(filter.size() + 1) == suffix;
}

}  // namespace vurn::keywords
