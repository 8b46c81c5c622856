// The root certificates the library trusts: Mozilla's set as shipped by
// Debian's ca-certificates, embedded at build time (the generated source is
// written by embed_roots.cmake). The system's certificate store is never read
// at run time.
#ifndef VURN_NET_BUILTIN_ROOTS_H_
#define VURN_NET_BUILTIN_ROOTS_H_

#include <string_view>

namespace vurn::net {

// Concatenated PEM certificates.
std::string_view builtin_roots_pem();

}  // namespace vurn::net

#endif  // VURN_NET_BUILTIN_ROOTS_H_
