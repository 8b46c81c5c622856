// Conversion of the C entry point's arguments into text. Thread-safe.
#ifndef VURN_LIB_STR_FROM_C_H_
#define VURN_LIB_STR_FROM_C_H_

#include <optional>
#include <string_view>

#include "base/fault.h"
#include "vurn/result.h"

namespace vurn::lib {

using base::SourceLocation;

// A null pointer gives no text; otherwise the bytes up to the NUL, which must
// be valid UTF-8. Invalid UTF-8 is reported as a fault ("Malformed UTF-8
// string: ...") attributed to `where`, recorded as the thread's last failure
// under the argument's `name`, and gives VurnError::InvalidInput.
VurnResult<std::optional<std::string_view>> str_from_c(
    const char* c_str, std::string_view name = "argument",
    SourceLocation where = SourceLocation::current());

// As str_from_c for a pointer that is not null: `text` gets the bytes up to
// the NUL, found in the same pass as their UTF-8 check.
VurnResult<void> require_utf8_c(
    const char* c_str, std::string_view name, std::string_view& text,
    SourceLocation where = SourceLocation::current());

// Reports and records a fault and gives InvalidInput unless `text` is valid
// UTF-8.
VurnResult<void> require_utf8(std::string_view text,
                              std::string_view name = "argument",
                              SourceLocation where = SourceLocation::current());

}  // namespace vurn::lib

#endif  // VURN_LIB_STR_FROM_C_H_
