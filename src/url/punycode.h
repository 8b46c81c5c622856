// Punycode (RFC 3492), the encoding of IDNA "xn--" labels. Used by the IDNA
// processing of the host parser. Pure functions; thread-safe.
#ifndef VURN_URL_PUNYCODE_H_
#define VURN_URL_PUNYCODE_H_

#include <optional>
#include <string>
#include <string_view>

namespace vurn::url {

// Encodes code points (without the "xn--" prefix). Empty on arithmetic
// overflow, which needs labels far longer than any host.
std::optional<std::string> punycode_encode(std::u32string_view input);

// Decodes the text after "xn--". Empty when it is not valid Punycode: a
// non-ASCII basic code point, a bad digit, a truncated number, overflow, or
// a decoded value that is a surrogate or above U+10FFFF.
std::optional<std::u32string> punycode_decode(std::string_view input);

}  // namespace vurn::url

#endif  // VURN_URL_PUNYCODE_H_
