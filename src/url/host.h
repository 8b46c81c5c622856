// The WHATWG URL Standard's host parser and serializer: domains (through
// IDNA UTS #46 processing by libidn2), IPv4 addresses in every number form,
// IPv6 addresses with compression and embedded IPv4, and the opaque hosts of
// non-special schemes. Used by the URL parser. Thread-safe.
#ifndef VURN_URL_HOST_H_
#define VURN_URL_HOST_H_

#include <optional>
#include <string>
#include <string_view>

namespace vurn::url {

// Parses the host text between the authority's "@" and its port or path, and
// returns the host as serialized: a lower-case ASCII domain, a dotted-decimal
// IPv4 address, a bracketed canonical IPv6 address, or (when `is_opaque`, for
// non-special schemes) the percent-encoded opaque host. Empty on failure:
// a forbidden code point, an invalid address, or a domain IDNA rejects.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// The domain-to-ASCII step on an already percent-decoded domain; empty on
// failure. Exposed for tests.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace vurn::url

#endif  // VURN_URL_HOST_H_
