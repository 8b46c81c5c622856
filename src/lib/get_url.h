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
// empty one as present. On AuthOrUrlMissing, `why` (when given) receives
// which variables are set, in one line.
VurnResult<std::string> resolve_url(const EnvLookup& lookup,
                                    std::string* why = nullptr);

// The process environment, through std::getenv.
std::optional<std::string> process_variable(const char* name);

// resolve_url over the process environment: what the public get_url()
// returns. The library's own code calls this, never get_url(), so a host
// program's function of the same name cannot stand in for it. May throw
// std::bad_alloc; get_url() is the form that never throws.
VurnResult<std::string> process_url(std::string* why = nullptr);

}  // namespace vurn::lib

#endif  // VURN_LIB_GET_URL_H_
