// The trust anchors of the process's TLS connections: the built-in roots,
// plus the certificates of the PEM file named by VURN_KEYWORDS_CA_FILE when
// that variable is set (a private certification authority, for instance).
#ifndef VURN_LIB_TRUST_ANCHORS_H_
#define VURN_LIB_TRUST_ANCHORS_H_

#include <cstddef>
#include <string>

#include "lib/get_url.h"

namespace vurn::lib {

// The largest CA file read; a larger one counts as unusable.
inline constexpr std::size_t MAX_CA_FILE_BYTES = 1 << 20;

struct TrustAnchors {
  // PEM text of every trusted certificate, built-in roots first; empty when
  // only the built-in roots are trusted.
  std::string pem;
  // Why the CA file cannot be used; empty when it can (or none is named).
  // An unusable file fails every refresh instead of silently trusting less
  // or more than the operator asked for.
  std::string problem;
};

// Reads VURN_KEYWORDS_CA_FILE through `lookup` and, when it is set, the file
// it names. An empty value counts as set (and names no readable file).
TrustAnchors trust_anchors(const EnvLookup& lookup);

}  // namespace vurn::lib

#endif  // VURN_LIB_TRUST_ANCHORS_H_
