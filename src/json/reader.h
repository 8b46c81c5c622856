// A strict JSON token reader (RFC 8259) over one complete text in memory.
// The caller walks the text token by token: it peeks at the next token,
// consumes punctuation, reads the strings it keeps and skips the values it
// does not need. White space is exactly space, tab, line feed and carriage
// return; a text that starts with a UTF-8 byte-order mark is rejected as
// ByteOrderMark at byte 0.
//
// Kept strings are decoded in full: the RFC 8259 escapes only, surrogate
// escapes in pairs, no raw bytes 0x00-0x1F, and valid UTF-8. Skipped values
// are checked for well-formedness only: their strings may hold any \u escape
// and any bytes from 0x20 up, and numbers are matched against the grammar but
// never converted, so any magnitude is fine. Skipping keeps its own stack on
// the heap, so nesting depth is bounded by the text's length, never by the
// C++ stack.
//
// Every method returns false at the first fault and records it in error();
// after that the reader must not be used again. One instance per text; not
// thread-safe, instances are independent.
#ifndef VURN_JSON_READER_H_
#define VURN_JSON_READER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "json/read_error.h"

namespace vurn::json {

class Reader {
 public:
  // `source` must outlive the reader.
  explicit Reader(std::string_view source) noexcept : text(source) {}

  // Skips white space and stores the next byte in `next` without consuming
  // it. UnexpectedEnd when the text ends first.
  bool peek(char& next);

  // Skips white space and consumes `byte`. UnexpectedByte when another byte
  // comes, UnexpectedEnd when the text ends first.
  bool consume(char byte);

  // Skips white space and consumes the next string token into `out`
  // (replacing its contents), decoded. UnexpectedByte when the next token is
  // not a string; BadEscape, BadSurrogate, ControlCharacter, InvalidUtf8 or
  // UnexpectedEnd for a bad string.
  bool read_string(std::string& out);

  // Skips white space and one well-formed value of any type and depth.
  bool skip_value();

  // Succeeds when only white space remains; TrailingBytes otherwise.
  bool finish();

  // Records a fault found by the caller at `offset`; returns false.
  bool fail(ErrorKind kind, std::size_t offset) noexcept;

  // Names the member concerned by the recorded fault, unless one is named
  // already (the innermost member wins). `name` must have static storage.
  void name_member(std::string_view name) noexcept {
    if (fault.member.empty()) fault.member = name;
  }

  // The offset of the next unread byte.
  std::size_t offset() const noexcept { return pos; }

  // The first fault; meaningful only after a method returned false.
  const ReadError& error() const noexcept { return fault; }

 private:
  void skip_white_space() noexcept;
  bool skip_string();
  bool skip_number();
  bool skip_literal(std::string_view literal);
  // Reads the four hex digits of a \u escape starting at pos.
  bool read_hex4(char32_t& unit);
  // Consume the escape whose backslash is at pos: skip_escape checks its
  // form only; decode_escape also pairs surrogates and appends the decoded
  // character to `out`.
  bool skip_escape();
  bool decode_escape(std::string& out);

  std::string_view text;
  std::size_t pos = 0;
  ReadError fault{ErrorKind::UnexpectedEnd, 0};
};

}  // namespace vurn::json

#endif  // VURN_JSON_READER_H_
