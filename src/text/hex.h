// Hexadecimal digits, for the parts that read them from outside text (chunk
// sizes, percent-encoded bytes). Pure; thread-safe.
#ifndef VURN_TEXT_HEX_H_
#define VURN_TEXT_HEX_H_

namespace vurn::text {

// The value of one hexadecimal digit (either case), or -1 for any other byte.
constexpr int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vurn::text

#endif  // VURN_TEXT_HEX_H_
