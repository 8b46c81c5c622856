// UTS #46 ToASCII over libidn2.
//
// libidn2 implements UTS #46 mapping and normalization, but its lookup
// function always adds checks the URL Standard turns off: hyphens in the
// third and fourth or first and last positions, IDNA2008's ban on symbols
// (non-transitional mode), and the 63-byte label and 253-byte domain limits.
// Transitional mode skips the IDNA2008 check but maps the four deviation
// characters (ß ς ZWNJ ZWJ) away. So each label is mapped here in pieces:
//  - the hyphen and the deviation characters are swapped for placeholder
//    letters that libidn2 leaves alone (Ethiopic syllables: valid, starters
//    that never compose, and the target of no mapping), and swapped back
//    afterwards;
//  - ASCII is lower-cased here; each run of non-ASCII code points, with the
//    ASCII character before it (its possible composition base), goes
//    through libidn2 in transitional mode, whose "xn--" output is decoded
//    again to get the mapped code points.
// The checks libidn2 then no longer makes (joiners, bidi) and the handling of
// "xn--" labels follow here, with the Unicode properties from idna_tables.inc.
#include "url/idna.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "text/utf8.h"
#include "url/punycode.h"

namespace vurn::url {
namespace {

enum class Bidi : std::uint8_t {
  L,
  R,
  AL,
  AN,
  EN,
  ES,
  CS,
  ET,
  ON,
  BN,
  NSM,
  B,
  S,
  WS,
  LRE,
  LRO,
  RLE,
  RLO,
  PDF,
  LRI,
  RLI,
  FSI,
  PDI,
};
enum class Joining : std::uint8_t { U, C, D, L, R, T };

struct BidiRange {
  char32_t first;
  char32_t last;
  Bidi value;
};
struct JoiningRange {
  char32_t first;
  char32_t last;
  Joining value;
};
struct PlainRange {
  char32_t first;
  char32_t last;
};

#include "url/idna_tables.inc"

template <typename Range, std::size_t N>
const Range* find_range(const Range (&table)[N], char32_t c) {
  const Range* it = std::upper_bound(
      table, table + N, c,
      [](char32_t value, const Range& r) { return value < r.first; });
  if (it == table) return nullptr;
  --it;
  return c <= it->last ? it : nullptr;
}

Bidi bidi_class(char32_t c) {
  const BidiRange* r = find_range(BIDI_CLASSES, c);
  return r ? r->value : Bidi::L;
}

Joining joining_type(char32_t c) {
  const JoiningRange* r = find_range(JOINING_TYPES, c);
  return r ? r->value : Joining::U;
}

bool is_virama(char32_t c) { return find_range(VIRAMAS, c) != nullptr; }

// Punycode takes time quadratic in a label's length. DNS allows 63 octets
// per label; this bound only keeps hostile hosts (a redirect target can be
// 100 kB long) from stalling a refresh.
constexpr std::size_t MAX_LABEL_CODE_POINTS = 1024;

constexpr char32_t ZWNJ = 0x200C;
constexpr char32_t ZWJ = 0x200D;

// The characters libidn2 must not see, in placeholder order.
constexpr std::array<char32_t, 5> MASKED = {U'-', 0x00DF, 0x03C2, ZWNJ, ZWJ};

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0   ? b
                 : extra == 1 ? (b & 0x1Fu)
                 : extra == 2 ? (b & 0x0Fu)
                              : (b & 0x07u);
    ++i;
    for (; extra > 0 && i < text.size(); --extra, ++i) {
      c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
    }
    out.push_back(c);
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) text::append_utf8(out, c);
  return out;
}

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

// Maps one run through libidn2: UTS #46 mapping, NFC, status and
// leading-combining-mark checks. Empty when libidn2 rejects it.
std::optional<std::u32string> map_run(std::u32string_view run) {
  const std::string input = encode_utf8(run);
  char* output = nullptr;
  const int rc = idn2_lookup_u8(
      reinterpret_cast<const std::uint8_t*>(input.c_str()),
      reinterpret_cast<std::uint8_t**>(&output), IDN2_TRANSITIONAL);
  const std::unique_ptr<char, Idn2Free> owned(output);
  if (rc != IDN2_OK || output == nullptr) return std::nullopt;
  const std::string_view mapped(output);
  // A mapping to a full stop would split the label; current UTS #46 data
  // disallows every such code point.
  if (mapped.find('.') != std::string_view::npos) return std::nullopt;
  if (mapped.substr(0, 4) == "xn--") return punycode_decode(mapped.substr(4));
  std::u32string out;
  for (char c : mapped) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// UTS #46 mapping and normalization of one label (no full stops in it).
std::optional<std::u32string> map_label(std::u32string_view label) {
  // Placeholders: five consecutive Ethiopic syllables not in the label.
  char32_t placeholder = 0x1200;
  auto uses = [&](char32_t base) {
    for (char32_t c : label) {
      if (c >= base && c < base + MASKED.size()) return true;
    }
    return false;
  };
  while (uses(placeholder)) {
    placeholder += 8;
    if (placeholder > 0x1340) return std::nullopt;
  }
  std::u32string masked(label);
  for (char32_t& c : masked) {
    for (std::size_t m = 0; m < MASKED.size(); ++m) {
      if (c == MASKED[m]) c = placeholder + static_cast<char32_t>(m);
    }
  }

  std::u32string out;
  for (std::size_t i = 0; i < masked.size();) {
    const char32_t c = masked[i];
    const bool next_non_ascii = i + 1 < masked.size() && masked[i + 1] >= 0x80;
    if (c < 0x80 && !next_non_ascii) {
      out.push_back(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < masked.size() && masked[end] >= 0x80) ++end;
    auto mapped = map_run(std::u32string_view(masked).substr(i, end - i));
    if (!mapped) return std::nullopt;
    out += *mapped;
    i = end;
  }
  for (char32_t& c : out) {
    if (c >= placeholder && c < placeholder + MASKED.size()) {
      c = MASKED[c - placeholder];
    }
  }
  return out;
}

// CheckJoiners: ZWJ only after a virama; ZWNJ after a virama or between
// joining letters (L or D, then transparent ones, ZWNJ, transparent ones,
// then R or D).
bool joiners_ok(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != ZWNJ && label[i] != ZWJ) continue;
    if (i > 0 && is_virama(label[i - 1])) continue;
    if (label[i] == ZWJ) return false;
    bool before = false;
    for (std::size_t j = i; j-- > 0;) {
      const Joining t = joining_type(label[j]);
      if (t == Joining::T) continue;
      before = t == Joining::L || t == Joining::D;
      break;
    }
    bool after = false;
    for (std::size_t j = i + 1; j < label.size(); ++j) {
      const Joining t = joining_type(label[j]);
      if (t == Joining::T) continue;
      after = t == Joining::R || t == Joining::D;
      break;
    }
    if (!before || !after) return false;
  }
  return true;
}

bool is_rtl_label(std::u32string_view label) {
  for (char32_t c : label) {
    const Bidi b = bidi_class(c);
    if (b == Bidi::R || b == Bidi::AL || b == Bidi::AN) return true;
  }
  return false;
}

// The six conditions for a label of a domain name with right-to-left text.
bool bidi_label_ok(std::u32string_view label) {
  if (label.empty()) return true;
  const Bidi first = bidi_class(label.front());
  if (first != Bidi::L && first != Bidi::R && first != Bidi::AL) return false;
  const bool rtl = first != Bidi::L;
  bool has_en = false;
  bool has_an = false;
  for (char32_t c : label) {
    const Bidi b = bidi_class(c);
    has_en = has_en || b == Bidi::EN;
    has_an = has_an || b == Bidi::AN;
    const bool common = b == Bidi::EN || b == Bidi::ES || b == Bidi::CS ||
                        b == Bidi::ET || b == Bidi::ON || b == Bidi::BN ||
                        b == Bidi::NSM;
    const bool allowed =
        common ||
        (rtl ? (b == Bidi::R || b == Bidi::AL || b == Bidi::AN) : b == Bidi::L);
    if (!allowed) return false;
  }
  std::size_t end = label.size();
  while (end > 0 && bidi_class(label[end - 1]) == Bidi::NSM) --end;
  if (end == 0) return false;
  const Bidi last = bidi_class(label[end - 1]);
  if (rtl) {
    if (last != Bidi::R && last != Bidi::AL && last != Bidi::EN &&
        last != Bidi::AN) {
      return false;
    }
    return !(has_en && has_an);
  }
  return last == Bidi::L || last == Bidi::EN;
}

bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool all_ascii(std::u32string_view label) {
  return std::all_of(label.begin(), label.end(),
                     [](char32_t c) { return c < 0x80; });
}

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  std::u32string text = decode_utf8(domain);
  // The ideographic, full-width and half-width full stops map to '.', the
  // small and full-width hyphen-minus to '-': mapped here, so that labels are
  // split and hyphens masked as they will be after mapping.
  for (char32_t& c : text) {
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) c = '.';
    if (c == 0xFE63 || c == 0xFF0D) c = '-';
  }

  std::vector<std::u32string> labels;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find(U'.', start);
    const std::u32string_view raw = std::u32string_view(text).substr(
        start,
        dot == std::u32string::npos ? std::u32string::npos : dot - start);
    auto mapped = map_label(raw);
    if (!mapped || mapped->size() > MAX_LABEL_CODE_POINTS) return std::nullopt;
    if (starts_with_ace_prefix(*mapped)) {
      if (!all_ascii(*mapped)) return std::nullopt;
      const std::string ace =
          encode_utf8(std::u32string_view(*mapped).substr(4));
      auto decoded = punycode_decode(ace);
      if (!decoded || decoded->empty() || all_ascii(*decoded)) {
        return std::nullopt;
      }
      // A decoded label must already be mapped and normalized, and must not
      // look like an A-label itself.
      if (starts_with_ace_prefix(*decoded) ||
          decoded->find(U'.') != std::u32string::npos) {
        return std::nullopt;
      }
      const auto remapped = map_label(*decoded);
      if (!remapped || *remapped != *decoded) return std::nullopt;
      mapped = std::move(decoded);
    }
    if (!joiners_ok(*mapped)) return std::nullopt;
    labels.push_back(std::move(*mapped));
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }

  const bool bidi_domain = std::any_of(
      labels.begin(), labels.end(),
      [](const std::u32string& label) { return is_rtl_label(label); });
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (bidi_domain && !bidi_label_ok(labels[i])) return std::nullopt;
    if (i > 0) out.push_back('.');
    if (all_ascii(labels[i])) {
      for (char32_t c : labels[i]) out.push_back(static_cast<char>(c));
    } else {
      auto encoded = punycode_encode(labels[i]);
      if (!encoded) return std::nullopt;
      out += "xn--";
      out += *encoded;
    }
  }
  return out;
}

}  // namespace vurn::url
