#include "http/answer.h"

namespace vurn::http {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Optional white space around a field value: space and horizontal tab.
bool is_ows(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::string_view> Answer::header(std::string_view name) const {
  return find_header(headers, name);
}

std::optional<std::string_view> find_header(
    const std::vector<HeaderField>& headers, std::string_view name) {
  for (const HeaderField& field : headers) {
    if (!iequals(field.name, name)) continue;
    std::string_view value = field.value;
    while (!value.empty() && is_ows(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_ows(value.back())) value.remove_suffix(1);
    // Only tab, space and visible ASCII; this also makes the value valid
    // UTF-8. Any other byte (a control character, DEL, a byte of a non-ASCII
    // character) makes the header count as absent.
    for (char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (!(byte == '\t' || byte == ' ' || (byte >= 0x21 && byte <= 0x7E))) {
        return std::nullopt;
      }
    }
    return value;  // the first of that name decides
  }
  return std::nullopt;
}

}  // namespace vurn::http
