#include "lib/get_url.h"

#include <cstdlib>

#include "text/utf8.h"

namespace vurn::lib {

VurnResult<std::string> resolve_url(const EnvLookup& lookup, std::string* why) {
  std::string ignored;  // variables set to text that is not UTF-8
  auto present = [&](const char* name) -> std::optional<std::string> {
    std::optional<std::string> value = lookup(name);
    if (value && !text::is_valid_utf8(*value)) {
      ignored += std::string(", and ") + name +
                 " is not valid UTF-8, which counts as not set";
      return std::nullopt;
    }
    return value;
  };
  // Read in this order, both always.
  const std::optional<std::string> url = present("VURN_KEYWORDS_URL");
  const std::optional<std::string> auth = present("VURN_KEYWORDS_AUTH");
  if (url.has_value() == auth.has_value()) {
    if (why != nullptr) {
      *why = url.has_value()
                 ? "both VURN_KEYWORDS_URL and VURN_KEYWORDS_AUTH are set"
                 : "neither VURN_KEYWORDS_URL nor VURN_KEYWORDS_AUTH is set";
      *why += ignored + "; set exactly one";
    }
    return VurnError::AuthOrUrlMissing;
  }
  if (url.has_value()) return *url;
  // Inserted unchanged: the URL parser decides what user name, password and
  // host come out of it.
  std::string endpoint = "https://";
  endpoint += *auth;
  endpoint += '@';
  endpoint += URL;
  return endpoint;
}

std::optional<std::string> process_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

VurnResult<std::string> process_url(std::string* why) {
  return resolve_url(process_variable, why);
}

}  // namespace vurn::lib
