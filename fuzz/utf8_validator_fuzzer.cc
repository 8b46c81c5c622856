// The vector UTF-8 check must give the byte-by-byte validator's answer on
// every input, and validate_utf8 its error place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/utf8.h"
#include "text/utf8_fast.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto reference = vurn::text::validate_utf8_bytewise(bytes);
  const auto fast = vurn::text::validate_utf8(bytes);
  if (fast.has_value() != reference.has_value()) std::abort();
  if (fast && (fast->valid_up_to != reference->valid_up_to ||
               fast->error_len != reference->error_len)) {
    std::abort();
  }
  if (const auto vector = vurn::text::is_valid_utf8_vector(bytes)) {
    if (*vector != !reference.has_value()) std::abort();
  }
  return 0;
}
