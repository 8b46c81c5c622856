#include "lib/str_from_c.h"

#include <string>

#include "base/fault.h"
#include "text/utf8.h"

namespace vurn::lib {

VurnResult<void> require_utf8(std::string_view text, SourceLocation where) {
  if (const auto error = text::validate_utf8(text)) {
    base::report_fault("Malformed UTF-8 string: " + text::describe(*error), where);
    return VurnError::InvalidInput;
  }
  return {};
}

VurnResult<std::optional<std::string_view>> str_from_c(const char* c_str,
                                                       SourceLocation where) {
  if (c_str == nullptr) return std::optional<std::string_view>();
  const std::string_view text(c_str);
  if (auto valid = require_utf8(text, where); !valid.has_value())
    return valid.error();
  return std::optional<std::string_view>(text);
}

}  // namespace vurn::lib
