#include "http/answer.h"

namespace vurn::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::string_view> Answer::header(std::string_view name) const {
  for (const HeaderField& field : headers) {
    if (!iequals(field.name, name)) continue;
    std::string_view value = field.value;
    while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
    for (char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (!(byte == '\t' || byte == ' ' || (byte >= 0x21 && byte <= 0x7E))) {
        return std::nullopt;
      }
    }
    return value;  // first of that name decides
  }
  return std::nullopt;
}

}  // namespace vurn::http
