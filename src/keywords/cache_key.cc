/*
 * Builds the key by appending the filter, an underscore and the version, or "latest", into one
 * string reserved to the exact size.
 */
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

}  // namespace vurn::keywords
