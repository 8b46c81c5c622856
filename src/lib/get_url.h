// Resolution of the endpoint URL from the process environment.
#ifndef VURN_LIB_GET_URL_H_
#define VURN_LIB_GET_URL_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vurn/result.h"

namespace vurn::lib {

// The built-in endpoint, without scheme or user-info.
inline constexpr std::string_view URL = "keywords.vurn.example/keywords";

// Raw value of an environment variable, or empty when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// get_url() over any environment: VURN_KEYWORDS_URL unchanged, or
// "https://" + VURN_KEYWORDS_AUTH + "@" + URL; AuthOrUrlMissing when both or
// neither are present. A value that is not valid UTF-8 counts as absent, an
// empty one as present.
VurnResult<std::string> resolve_url(const EnvLookup& lookup);

// resolve_url() over the process environment. May throw std::bad_alloc;
// get_url() is the form that never throws.
VurnResult<std::string> resolve_process_url();

}  // namespace vurn::lib

#endif  // VURN_LIB_GET_URL_H_
