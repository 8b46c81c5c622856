// The process-wide checker behind the entry points, built from the
// environment on first use by whichever thread comes first. Thread-safe.
#ifndef VURN_LIB_MATCHER_H_
#define VURN_LIB_MATCHER_H_

#include <optional>
#include <string_view>

#include "keywords/vurn_keywords.h"
#include "vurn/result.h"

namespace vurn::lib {

// The process-wide checker, or the configuration error found when it was
// built (returned by every call, with its description recorded as the
// calling thread's last failure).
VurnResult<keywords::VurnKeywords*> shared_checker();

// A check of already validated UTF-8 arguments against the process-wide
// checker.
// `thread` is the calling thread's block, fetched once by the entry point.
VurnResult<bool> match_with_shared_checker(
    base::ThreadState& thread, std::string_view input, std::string_view filter,
    std::optional<std::string_view> version);

}  // namespace vurn::lib

#endif  // VURN_LIB_MATCHER_H_
