/*
 * Encodes and decodes RFC 3492 Punycode with its standard parameters, on labels without the "xn--"
 * prefix. Both directions use the same threshold and bias adaptation: each variable-length
 * integer's digits are written or read with thresholds taken from the current bias, and the bias
 * is adapted after every non-basic code point. All arithmetic is unsigned 32-bit, each step that
 * could overflow is checked first, and an overflow returns empty.
 */
#include "url/punycode.h"

#include <cstdint>
#include <limits>

namespace vurn::url {
namespace {

constexpr std::uint32_t BASE = 36;
constexpr std::uint32_t TMIN = 1;
constexpr std::uint32_t TMAX = 26;
constexpr std::uint32_t SKEW = 38;
constexpr std::uint32_t DAMP = 700;
constexpr std::uint32_t INITIAL_BIAS = 72;
constexpr std::uint32_t INITIAL_N = 0x80;
constexpr std::uint32_t MAX_INT = std::numeric_limits<std::uint32_t>::max();

// Divides delta by DAMP after the first code point and by 2 after later ones, adds delta / points,
// then counts the divisions by 35 needed to bring it to at most 455; that count times BASE, plus a
// skewed remainder, is the new bias.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / DAMP : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((BASE - TMIN) * TMAX) / 2) {
    delta /= BASE - TMIN;
    k += BASE;
  }
  return k + (BASE - TMIN + 1) * delta / (delta + SKEW);
}

// Clamps k - bias into TMIN..TMAX: with the initial bias 72, k = 36 and k = 72 give 1, and k = 108
// gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return TMIN;
  if (k >= bias + TMAX) return TMAX;
  return k - bias;
}

char encode_digit(std::uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// Case-insensitive: 'a' and 'A' both give 0, and '0' to '9' give 26 to 35.
std::optional<std::uint32_t> decode_digit(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const auto basic = static_cast<std::uint32_t>(out.size());
  // The '-' separates basic from encoded code points and is written only when there are basic
  // ones.
  if (basic > 0) out.push_back('-');
  std::uint32_t n = INITIAL_N;
  std::uint32_t delta = 0;
  std::uint32_t bias = INITIAL_BIAS;
  std::uint32_t handled = basic;
  const auto total = static_cast<std::uint32_t>(input.size());
  // Worked example for "ß" (U+00DF): there are no basic code points, so m = 0xDF and delta = 95;
  // with bias 72 the thresholds for k = 36, 72 and 108 are 1, 1 and 26, giving digits 25, 2 and 0,
  // which is "zca".
  while (handled < total) {
    std::uint32_t m = MAX_INT;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // Rejects when (m - n) * (handled + 1) would carry delta past MAX_INT.
    if (m - n > (MAX_INT - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n) {
        if (delta == MAX_INT) return std::nullopt;
        ++delta;
      }
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = BASE;; k += BASE) {
          const std::uint32_t t = threshold(k, bias);
          if (q < t) break;
          out.push_back(encode_digit(t + (q - t) % (BASE - t)));
          q = (q - t) / (BASE - t);
        }
        out.push_back(encode_digit(q));
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  std::size_t pos = 0;
  // Only the last '-' ends the basic code points, so "--xhn" gives "-" followed by digits "xhn";
  // with no '-' every byte is a digit.
  const std::size_t delimiter = input.rfind('-');
  if (delimiter != std::string_view::npos) {
    for (std::size_t i = 0; i < delimiter; ++i) {
      const auto c = static_cast<unsigned char>(input[i]);
      if (c >= 0x80) return std::nullopt;
      out.push_back(c);
    }
    pos = delimiter + 1;
  }
  std::uint32_t n = INITIAL_N;
  std::uint32_t i = 0;
  std::uint32_t bias = INITIAL_BIAS;
  while (pos < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = BASE;; k += BASE) {
      if (pos >= input.size()) return std::nullopt;
      const auto digit = decode_digit(input[pos++]);
      if (!digit) return std::nullopt;
      if (*digit > (MAX_INT - i) / w) return std::nullopt;
      i += *digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (*digit < t) break;
      if (w > MAX_INT / (BASE - t)) return std::nullopt;
      w *= BASE - t;
    }
    // The insertion point i counts over out.size() + 1 slots; its quotient by that count advances
    // n, and the remainder is the position.
    const auto length = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > MAX_INT - n) return std::nullopt;
    n += i / length;
    i %= length;
    // Single "a" decodes to U+0080 here; surrogates and values above U+10FFFF, such as the one
    // "99999a" yields, are refused.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

}  // namespace vurn::url
