// Domain to ASCII for non-ASCII domains: UTS #46 processing with the options
// the WHATWG URL Standard uses (non-transitional, CheckHyphens off,
// CheckBidi and CheckJoiners on, no STD3 rules, no DNS length limits).
// Used by the host parser. Thread-safe.
#ifndef VURN_URL_IDNA_H_
#define VURN_URL_IDNA_H_

#include <optional>
#include <string>
#include <string_view>

namespace vurn::url {

// `domain` is valid UTF-8. Returns the ASCII form ("xn--" labels for
// non-ASCII ones), or empty when UTS #46 processing records an error: a
// disallowed code point, invalid Punycode, a label that fails the validity,
// joiner or bidi rules; or a label longer than 1024 code points, far beyond
// what DNS can resolve, which keeps Punycode's quadratic cost bounded. libidn2
// supplies the per-code-point mapping, normalization and status; its
// IDNA2008-only restrictions (symbols, hyphen positions, label and domain
// lengths) are kept out of the way.
std::optional<std::string> idna_to_ascii(std::string_view domain);

}  // namespace vurn::url

#endif  // VURN_URL_IDNA_H_
