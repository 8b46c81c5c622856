// C-style escapes for the checker's result lines.
#include "c_escape.h"

#include <cstddef>
#include <cstdint>

namespace vurn::tools {

namespace {

// Three octal digits, the high one first: 0x1B gives "\033" and 0xFF gives "\377". byte >> 6 is at
// most 3, so every digit is 0 to 7.
void append_octal(std::string& out, unsigned char byte) {
  out += '\\';
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when
// it does not start with one (overlong forms, surrogates and values above
// U+10FFFF are not valid).
std::size_t utf8_sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t code_point = 0;
  // 0xC0, 0xC1 and 0xF5 to 0xFF are rejected at once, since as leads they could only begin
  // overlong forms or values above U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code_point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code_point = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text gives 0, so its lead byte is written as octal.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds 6 bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC, which is at
    // least 0x800, so the length is 3.
    code_point = code_point << 6 | (byte(i) & 0x3Fu);
  }
  // Overlong forms fail the minimum: E0 80 80 gives 0, below 0x800.
  if (code_point < min || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string c_escaped(std::string_view text, Backslash backslash) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      // For an invalid byte only that byte is escaped and scanning resumes at the next one, so
      // valid UTF-8 after a stray byte is kept as it is.
      const std::size_t length = utf8_sequence_length(text.substr(i));
      if (length == 0) {
        append_octal(out, byte);
        ++i;
      } else if (length == 2 && byte == 0xC2 &&
                 static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        // U+0080 to U+009F: C1 controls, which some terminals obey.
        static constexpr char HEX[] = "0123456789abcdef";
        const auto low = static_cast<unsigned char>(text[i + 1]);
        out += "\\u00";
        out += HEX[low >> 4];
        out += HEX[low & 15];
        i += 2;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '\\':
        // With Keep a backslash stays single, so the output can no longer be read back without
        // ambiguity.
        out += backslash == Backslash::Escape ? "\\\\" : "\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\v':
        out += "\\v";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // The remaining C0 controls and DEL become octal, so ESC becomes "\033".
        if (byte < 0x20 || byte == 0x7F) {
          append_octal(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++i;
  }
  return out;
}

}  // namespace vurn::tools
