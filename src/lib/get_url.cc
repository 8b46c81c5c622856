#include "lib/get_url.h"

#include <cstdlib>

#include "text/utf8.h"
#include "vurn/keywords.h"

namespace vurn::lib {

VurnResult<std::string> resolve_url(const EnvLookup& lookup) {
  auto present = [&](const char* name) -> std::optional<std::string> {
    std::optional<std::string> value = lookup(name);
    if (value && !text::is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
  // Read in this order, both always.
  const std::optional<std::string> url = present("VURN_KEYWORDS_URL");
  const std::optional<std::string> auth = present("VURN_KEYWORDS_AUTH");
  if (url.has_value() == auth.has_value()) return VurnError::AuthOrUrlMissing;
  if (url.has_value()) return *url;
  // Inserted unchanged: the URL parser decides what user name, password and
  // host come out of it.
  std::string endpoint = "https://";
  endpoint += *auth;
  endpoint += '@';
  endpoint += URL;
  return endpoint;
}

}  // namespace vurn::lib

VurnResult<std::string> vurn::lib::resolve_process_url() {
  return resolve_url([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

VurnResult<std::string> get_url() noexcept {
  try {
    return vurn::lib::resolve_process_url();
  } catch (...) {
    // Out of memory while copying the configuration: no URL to give.
    return VurnError::CacheRefreshError;
  }
}
