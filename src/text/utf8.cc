/*
 * Checks UTF-8 validity in two ways and reports where it fails. validate_utf8 asks the vector
 * check first, and only when that check says invalid, or cannot run, does it walk the text one
 * sequence at a time with validate_utf8_bytewise, so any error position comes from that walk.
 * describe turns a Utf8Error into a message, and append_utf8 encodes one code point as one to four
 * bytes.
 */
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

#include "text/utf8_fast.h"

namespace vurn::text {

std::optional<Utf8Error> validate_utf8_bytewise(
    std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t chunk = 0;
      std::memcpy(&chunk, p + i, sizeof chunk);
      // A set top bit in any of the eight bytes ends the fast path; the single-byte step below
      // then handles the byte that carries it.
      if (chunk & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    // Narrowing the second byte's range rejects overlong forms (E0 needs A0 or more, F0 needs 90
    // or more), surrogates (ED stops at 9F) and values above U+10FFFF (F4 stops at 8F).
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      // C0, C1, F5..FF and a continuation byte with no lead all land here.
      return Utf8Error{i, 1};
    }
    for (std::size_t k = 1; k < width; ++k) {
      // The text ends inside the sequence, so error_len stays empty.
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      const unsigned char c = p[i + k];
      const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      // error_len counts the bytes before the bad one, so "x\xE2\x82z" reports valid_up_to 1 and
      // error_len 2.
      if (!ok) return Utf8Error{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

std::optional<Utf8Error> validate_utf8(std::string_view bytes) noexcept {
  // Valid text, the common case, is settled by the vector check; the byte
  // walk then only runs to say where invalid text goes wrong.
  if (const std::optional<bool> valid = is_valid_utf8_vector(bytes);
      valid.has_value() && *valid) {
    return std::nullopt;
  }
  return validate_utf8_bytewise(bytes);
}

std::string describe(const Utf8Error& error) {
  if (error.error_len.has_value()) {
    return "invalid utf-8 sequence of " + std::to_string(*error.error_len) +
           " bytes from index " + std::to_string(error.valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " +
         std::to_string(error.valid_up_to);
}

// For example, U+20AC takes the three-byte branch: 0xE0|0x2, 0x80|0x02 and 0x80|0x2C give E2 82
// AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace vurn::text
