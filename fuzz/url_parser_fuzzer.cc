// Fuzzes the URL parser, relative resolution and the form-urlencoded
// serializer, and checks their properties:
//  - the serialization of a parsed URL parses again to the same URL;
//  - resolving that serialization against the base gives it back;
//  - appending a query parameter keeps the serialization a fixed point;
//  - form-urlencoding is undone by '+' -> ' ' and percent-decoding.
// Input layout: the first byte's low bit set means "no base" and the rest is
// the input; otherwise the rest is "base\ninput".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/percent_encode.h"
#include "url/url.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_same(const vurn::url::Url& a, const vurn::url::Url& b) {
  check(a.href() == b.href());
  check(a.scheme() == b.scheme());
  check(a.username() == b.username());
  check(a.password() == b.password());
  check(a.has_host() == b.has_host());
  check(a.host() == b.host());
  check(a.port() == b.port());
  check(a.pathname() == b.pathname());
  check(a.query() == b.query());
  check(a.fragment() == b.fragment());
}

void check_fixed_point(const vurn::url::Url& url) {
  const auto again = vurn::url::parse(url.href());
  check(again.has_value());
  check_same(url, *again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view input = all;
  std::string_view base_text;
  const bool with_base = (data[0] & 1) == 0;
  if (with_base) {
    const std::size_t newline = all.find('\n');
    if (newline == std::string_view::npos) return 0;
    base_text = all.substr(0, newline);
    input = all.substr(newline + 1);
  }

  // Copies of exact size, so that the address sanitizer sees over-reads.
  const std::string input_copy(input);
  std::optional<vurn::url::Url> base;
  if (with_base) {
    const std::string base_copy(base_text);
    base = vurn::url::parse(base_copy);
    if (base) check_fixed_point(*base);
  }
  auto url = vurn::url::parse(input_copy, base ? &*base : nullptr);
  if (url) {
    check_fixed_point(*url);
    if (base) {
      const auto resolved = vurn::url::parse(url->href(), &*base);
      check(resolved.has_value());
      check_same(*url, *resolved);
    }
    const std::string_view name = input.substr(0, input.size() / 2);
    url->append_query_parameter(name, input.substr(name.size()));
    check_fixed_point(*url);
    url->clear_fragment();
    check(!url->fragment().has_value());
    check_fixed_point(*url);
  }

  std::string encoded = vurn::url::form_urlencode(input);
  for (char c : encoded) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                       c == '.' || c == '_' || c == '+' || c == '%';
    check(plain);
  }
  for (char& c : encoded) {
    if (c == '+') c = ' ';
  }
  check(vurn::url::percent_decode(encoded) == input);
  return 0;
}
