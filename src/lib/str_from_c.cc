#include "lib/str_from_c.h"

#include <string>

#include "base/fault.h"
#include "base/last_failure.h"
#include "text/utf8.h"

namespace vurn::lib {

VurnResult<void> require_utf8(std::string_view text, std::string_view name,
                              SourceLocation where) {
  if (const auto error = text::validate_utf8(text)) {
    const std::string description = text::describe(*error);
    base::report_fault("Malformed UTF-8 string: " + description, where);
    base::set_last_failure(std::string(name) +
                           " is not valid UTF-8: " + description);
    return VurnError::InvalidInput;
  }
  return {};
}

VurnResult<void> require_utf8_c(const char* c_str, std::string_view name,
                                std::string_view& text, SourceLocation where) {
  const text::CStringCheck checked = text::check_c_string(c_str);
  text = std::string_view(c_str, checked.length);
  if (checked.valid) return {};
  // The byte walk names the place of the error.
  return require_utf8(text, name, where);
}

VurnResult<std::optional<std::string_view>> str_from_c(const char* c_str,
                                                       std::string_view name,
                                                       SourceLocation where) {
  if (c_str == nullptr) return std::optional<std::string_view>();
  std::string_view text;
  if (auto valid = require_utf8_c(c_str, name, text, where); !valid.has_value())
    return valid.error();
  return std::optional<std::string_view>(text);
}

}  // namespace vurn::lib
