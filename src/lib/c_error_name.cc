// c_vurn_keywords_error_name: a result code's name, for C callers' logs.
#include <cstdint>

#include "vurn/keywords_c.h"
#include "vurn/result.h"

extern "C" const char* c_vurn_keywords_error_name(std::int64_t code) noexcept {
  if (code < VURN_KEYWORDS_INVALID_PATTERN || code > -1) return "Unknown";
  return to_string(static_cast<VurnError>(code));
}
