// Cache-Control values as a service might send them. Properties: the lifetime
// never depends on empty directives, and a value that is disregarded stays
// disregarded whatever valid directives are added in front of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keywords/cache_control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vurn::keywords::lifetime_seconds;
  const std::string value(reinterpret_cast<const char*>(data), size);
  const std::uint64_t lifetime = lifetime_seconds(value);

  // Empty directives are ignored wherever they stand.
  if (lifetime_seconds(value + ",") != lifetime) std::abort();
  if (lifetime_seconds(",," + value) != lifetime) std::abort();
  // A directive without effect in front changes nothing.
  if (lifetime_seconds("public, " + value) != lifetime) std::abort();
  // An earlier max-age never wins over a later one, and never revives a
  // disregarded header; it only shows through when the value has none.
  const std::uint64_t prefixed = lifetime_seconds("max-age=1, " + value);
  if (lifetime != vurn::keywords::CACHE_EXPIRATION_DEFAULT && prefixed != lifetime) std::abort();
  return 0;
}
