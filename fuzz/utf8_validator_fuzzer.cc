// The vector UTF-8 check must give the byte-by-byte validator's answer on
// every input, and validate_utf8 its error place; the C string pass the
// length up to the first NUL and the same answer for those bytes, wherever
// the string starts in its block and whatever lies around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

  // As a C string: the bytes up to the first NUL, placed at an offset given
  // by the size in an aligned buffer whose blocks are all readable, with an
  // open lead byte before them and continuation bytes after the NUL.
  const std::size_t offset = size % 16;
  const std::size_t capacity = (offset + size + 1 + 15) / 16 * 16;
  auto* buffer = static_cast<char*>(std::aligned_alloc(16, capacity));
  std::memset(buffer, '\x80', capacity);
  std::memset(buffer, '\xE2', offset);
  std::memcpy(buffer + offset, data, size);
  buffer[offset + size] = '\0';
  const std::size_t length = std::strlen(buffer + offset);
  const bool valid = !vurn::text::validate_utf8_bytewise(
                          std::string_view(buffer + offset, length))
                          .has_value();
  const vurn::text::CStringCheck checked =
      vurn::text::check_c_string(buffer + offset);
  if (checked.length != length || checked.valid != valid) std::abort();
  if (const auto blocks = vurn::text::check_c_string_blocks(buffer + offset)) {
    if (blocks->length != length || blocks->valid != valid) std::abort();
  }
  std::free(buffer);
  return 0;
}
