// The process-wide checker behind both entry points, built from the
// environment on first use by whichever thread comes first. Thread-safe.
#ifndef VURN_LIB_MATCHER_H_
#define VURN_LIB_MATCHER_H_

#include <optional>
#include <string_view>

#include "vurn/result.h"

namespace vurn::lib {

// A check of already validated UTF-8 arguments against the process-wide
// checker; the configuration error found at initialisation, if any, is
// returned by every call.
VurnResult<bool> match_with_shared_checker(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version);

}  // namespace vurn::lib

#endif  // VURN_LIB_MATCHER_H_
