// Percent-encode sets as lookup tables built at compile time.
#include "url/percent_encode.h"

#include <array>
#include <cstdint>

#include "text/hex.h"
#include "url/url.h"

namespace vurn::url {
namespace {

// Indexed by a nibble, so each byte becomes two upper-case digits; indices 0 to 15 never reach the
// array's trailing NUL.
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

// Every byte below 0x20 or above 0x7E belongs to every set: the C0 controls, DEL and all of 0x80
// to 0xFF. The switch then adds each set's printable ASCII members.
constexpr bool byte_in_set(unsigned c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto has = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return has(" \"<>`");
    case EncodeSet::Query:
      return has(" \"#<>");
    case EncodeSet::SpecialQuery:
      return has(" \"#<>'");
    case EncodeSet::Path:
      return has(" \"#<>?^`{}");
    case EncodeSet::Userinfo:
      return has(" \"#<>?^`{}/:;=@[\\]|");
    case EncodeSet::Component:
      return has(" \"#<>?^`{}/:;=@[\\]|$%&+,");
    case EncodeSet::FormUrlencoded:
      return has(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");
  }
  // Reached only for a value outside the eight enumerators, and such a set encodes every byte.
  return true;
}

// Must equal the number of EncodeSet enumerators, whose values 0 to 7 are the bit positions; eight
// bits fill the uint8_t exactly.
constexpr int SET_COUNT = 8;

// One bit per set for each byte value.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    for (int s = 0; s < SET_COUNT; ++s) {
      if (byte_in_set(c, static_cast<EncodeSet>(s))) {
        bits = static_cast<std::uint8_t>(bits | (1u << s));
      }
    }
    table[c] = bits;
  }
  return table;
}

// Built at compile time, so in_encode_set costs one lookup and one shift.
constexpr std::array<std::uint8_t, 256> TABLE = make_table();

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  return (TABLE[byte] >> static_cast<int>(set)) & 1u;
}

void percent_encode_append(std::string& out, std::string_view bytes,
                           EncodeSet set) {
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (in_encode_set(byte, set)) {
      out.push_back('%');
      out.push_back(HEX_UPPER[byte >> 4]);
      out.push_back(HEX_UPPER[byte & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two more bytes after the '%': "%41" becomes "A", while "%4g", a "%4" at the end or a
    // lone trailing "%" are copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = text::hex_value(text[i + 1]);
      const int lo = text::hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string form_urlencode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // Because a space becomes '+', a literal '+' must be encoded; it is in the FormUrlencoded set,
    // so "a+b c" gives "a%2Bb+c".
    if (ch == ' ') {
      out.push_back('+');
    } else {
      percent_encode_append(out, std::string_view(&ch, 1),
                            EncodeSet::FormUrlencoded);
    }
  }
  return out;
}

}  // namespace vurn::url
