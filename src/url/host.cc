// Host parsing. The steps follow the WHATWG URL Standard's host parser;
// non-ASCII domains go through UTS #46 processing in idna.cc.
#include "url/host.h"

#include <array>
#include <cstdint>
#include <utility>

#include "text/utf8.h"
#include "url/idna.h"
#include "url/percent_encode.h"

namespace vurn::url {
namespace {

// These bytes are rejected in opaque hosts, and they form the base of the wider domain list.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains also reject every C0 control, '%' and DEL.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a non-hex byte; callers also compare the value with their radix, so letters fail in
// decimal.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The IPv4 number parser. Values saturate above 2^32 so that arbitrarily
// long digit strings stay "too large" instead of wrapping.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" selects hex, and a leading 0 followed by anything selects octal; a lone "0" stays decimal
  // zero.
  if (input.size() >= 2 && input[0] == '0' &&
      (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" prefix counts as the number zero.
  if (input.empty()) return 0;
  // Valid values stay below 2^32, so capping at 2^40 still reads as too large, and value*16 can
  // never overflow 64 bits.
  constexpr std::uint64_t CAP = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    const int digit = hex_digit(c);
    // A digit outside the radix fails the part, so "08" is not a number.
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > CAP) value = CAP;
  }
  return value;
}

// Splits on '.' and drops one empty last part (a trailing dot), unless it is
// the only part.
std::array<std::string_view, 5> split_ipv4_parts(std::string_view input,
                                                 std::size_t& count) {
  std::array<std::string_view, 5> parts{};
  count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part = input.substr(
        start,
        dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Only five parts are stored, but count keeps rising so that parse_ipv4 can reject more than
    // four.
    if (count < parts.size()) parts[count] = part;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "1.2.3.4." becomes four parts; with more than five parts nothing is dropped and the count
  // stays too high.
  if (count > 1 && count <= parts.size() && parts[count - 1].empty()) --count;
  return parts;
}

// The "ends in a number" checker: decides whether a domain is an IPv4
// address (or an invalid attempt at one).
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last =
      dot == std::string_view::npos ? input : input.substr(dot + 1);
  // After one trailing dot is removed, "a.." still ends in an empty part, which is not a number.
  if (last.empty()) return false;  // "a.." keeps an empty last part
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  // All digits settle it even when the value is too large; parse_ipv4 then fails, so "foo.123" is
  // rejected as a host.
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  std::size_t count = 0;
  const auto parts = split_ipv4_parts(input, count);
  if (count > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < count; ++i) {
    const auto number = parse_ipv4_number(parts[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills the bytes left over: below 2^32 with one part and below 2^24 with two, so
  // "1.65536" passes but "1.16777216" fails.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) {
    return std::nullopt;
  }
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) { return i < n ? input[i] : '\0'; };
  // A leading colon must be doubled, and it sets compress to piece 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (p < n) {
    if (piece_index == 8) return std::nullopt;
    if (input[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read; a fifth is left unread and fails at the check below.
    while (length < 4 && p < n && hex_digit(input[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(input[p]));
      ++p;
      ++length;
    }
    // A dotted tail rewinds over the digits just read and needs two free pieces, so piece_index
    // must be 6 or less.
    if (p < n && input[p] == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < n) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (p < n && is_ascii_digit(input[p])) {
          const unsigned number = static_cast<unsigned>(input[p] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Each pair of dotted numbers fills one 16-bit piece, the first number in the high byte.
        address[piece_index] = static_cast<std::uint16_t>(
            address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (p < n && input[p] == ':') {
      ++p;
      // A single trailing colon, as in "1:", fails.
      if (p == n) return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after "::" to the end: in "1::2", compress 1 and piece_index 2 give one
    // swap, which turns [1,2,0,...] into [1,0,0,0,0,0,0,2].
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }

  // Serialize: the first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> zeros_at;
  // Starting at 1 makes only runs of two or more count, and the strict comparison keeps the first
  // of several equal runs.
  std::size_t zeros_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > zeros_len) {
      zeros_at = i;
      zeros_len = j - i;
    }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (zeros_at && i == *zeros_at) {
      // At piece 0 both colons are written; elsewhere the previous piece already ended with ':',
      // so "1::2" comes out as "1:" + ":" + "2".
      out += i == 0 ? "::" : ":";
      i += zeros_len - 1;
      continue;
    }
    bool started = false;
    // Leading zero digits are dropped, but at least one digit is always written.
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(HEX[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// An empty opaque host is allowed and yields an empty string; other bytes are percent-encoded with
// the C0 control set.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  std::string out;
  percent_encode_append(out, input, EncodeSet::C0Control);
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string result;
  if (ascii) {
    // The URL Standard only lower-cases an ASCII domain: its "xn--" labels
    // are not decoded or checked (so "xn--a" passes, while "xn--a.ß",
    // which goes through UTS #46 processing, fails).
    result.reserve(domain.size());
    for (char c : domain) result.push_back(ascii_lower(c));
  } else {
    // Non-ASCII bytes must be valid UTF-8 before IDNA mapping.
    if (!text::is_valid_utf8(domain)) return std::nullopt;
    auto mapped = idna_to_ascii(domain);
    if (!mapped) return std::nullopt;
    result = std::move(*mapped);
  }
  // An empty result fails, and the forbidden-byte check runs on the result rather than on the
  // input.
  if (result.empty()) return std::nullopt;
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  return result;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // "[" alone fails here, and "[]" fails in parse_ipv6 because it yields no pieces and no
    // compression.
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // The opaque branch comes before the empty check, so only non-opaque hosts must be non-empty.
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return std::nullopt;
  // domain_to_ascii's checks see percent_decode's output, not the raw input.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace vurn::url
