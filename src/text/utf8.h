// UTF-8 validation shared by every part that reads outside text: the entry
// points' arguments, the environment, header values and JSON strings.
// Pure functions; thread-safe.
#ifndef VURN_TEXT_UTF8_H_
#define VURN_TEXT_UTF8_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::text {

// Where validation stopped: the bytes before `valid_up_to` are valid UTF-8;
// `error_len` is the length of the invalid sequence that follows, or empty
// when the text ends inside an incomplete sequence.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
};

// Empty when `bytes` is valid UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
std::optional<Utf8Error> validate_utf8(std::string_view bytes) noexcept;

// The same answer, found one sequence at a time: the reference the vector
// check is tested against, and what finds the place of an error.
std::optional<Utf8Error> validate_utf8_bytewise(
    std::string_view bytes) noexcept;

// A NUL-terminated string's length, and whether its bytes are valid UTF-8.
struct CStringCheck {
  std::size_t length = 0;
  bool valid = false;
};

// The length and validity of `c_str` (not null), in one pass where the
// processor allows, else strlen and validate_utf8. (In utf8_fast.cc.)
CStringCheck check_c_string(const char* c_str) noexcept;

inline bool is_valid_utf8(std::string_view bytes) noexcept {
  return !validate_utf8(bytes).has_value();
}

// True when every byte is below 0x80.
inline bool is_ascii(std::string_view bytes) noexcept {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// "invalid utf-8 sequence of 1 bytes from index 3" or
// "incomplete utf-8 byte sequence from index 3".
std::string describe(const Utf8Error& error);

// Appends the UTF-8 encoding of `code_point` (at most U+10FFFF) to `out`;
// a surrogate gets the three bytes of its value, which valid UTF-8 never
// holds.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vurn::text

#endif  // VURN_TEXT_UTF8_H_
