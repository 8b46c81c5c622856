// Set-name checks, file lookup and Basic credentials for the local keyword
// service.
#include "set_store.h"

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace vurn::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_SET_NAME = 128;

bool name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// True when `path` is `dir` itself or lies below it. Both are canonical.
bool inside(const fs::path& dir, const fs::path& path) {
  // Compares whole path elements, not characters: for dir /srv/sets, /srv/sets/a.json is inside,
  // but /srv/setsX/a.json fails at the third element.
  auto d = dir.begin();
  auto p = path.begin();
  for (; d != dir.end(); ++d, ++p) {
    if (p == path.end() || *d != *p) return false;
  }
  return true;
}

}  // namespace

bool valid_set_name(std::string_view name) {
  // A leading dot is refused so that "." and ".." cannot pass; dots later in the name cannot
  // climb, since '/' is never accepted.
  if (name.empty() || name.size() > MAX_SET_NAME || name.front() == '.') {
    return false;
  }
  for (char c : name) {
    if (!name_byte(c)) return false;
  }
  return true;
}

std::string set_file_name(std::string_view filter,
                          std::optional<std::string_view> version) {
  std::string name(filter);
  name += '_';
  // Does no checking of its own; find_set_file validates both names before calling it. With no
  // version, "spam" gives "spam_latest.json".
  name += version.has_value() ? *version : std::string_view("latest");
  name += ".json";
  return name;
}

SetFile find_set_file(const fs::path& dir, std::string_view filter,
                      std::optional<std::string_view> version) {
  if (!valid_set_name(filter) ||
      (version.has_value() && !valid_set_name(*version))) {
    return {SetLookup::Refused, {}};
  }
  const fs::path candidate = dir / set_file_name(filter, version);
  std::error_code error;
  // fs::status follows symbolic links, so a link to a regular file passes and a dangling link
  // lands in NotFound.
  const fs::file_status status = fs::status(candidate, error);
  if (error || !fs::is_regular_file(status)) return {SetLookup::NotFound, {}};
  // The name cannot leave the directory, but a symbolic link inside it can.
  fs::path resolved = fs::canonical(candidate, error);
  if (error) return {SetLookup::NotFound, {}};
  // Refused, not NotFound: the file exists but resolves outside dir.
  if (!inside(dir, resolved)) return {SetLookup::Refused, {}};
  return {SetLookup::Found, std::move(resolved)};
}

std::string basic_authorization(std::string_view user_colon_password) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "Basic ";
  std::size_t i = 0;
  const std::size_t n = user_colon_password.size();
  auto byte = [&](std::size_t at) {
    return static_cast<std::uint32_t>(
        static_cast<unsigned char>(user_colon_password[at]));
  };
  for (; i + 3 <= n; i += 3) {
    // Three bytes become four six-bit indexes: "Man" gives 0x4D616E, split as 19, 22, 5, 46, which
    // is "TWFu".
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += ALPHABET[v >> 6 & 63];
    out += ALPHABET[v & 63];
  }
  // One or two leftover bytes fill the missing low bits with zero and pad with '=' so the length
  // stays a multiple of four.
  if (n - i == 1) {
    const std::uint32_t v = byte(i) << 16;
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += "==";
  } else if (n - i == 2) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += ALPHABET[v >> 6 & 63];
    out += '=';
  }
  return out;
}

bool same_secret(std::string_view given, std::string_view expected) {
  // A length mismatch already forces false, but the loop still runs over expected's full length; a
  // shorter given is read as NUL bytes past its end.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  const std::size_t n = expected.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char g = i < given.size() ? given[i] : '\0';
    difference |= static_cast<unsigned char>(g ^ expected[i]);
  }
  return difference == 0;
}

}  // namespace vurn::tools
