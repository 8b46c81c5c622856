// Why and where a JSON text was rejected. Internal detail for tests and
// diagnostics: callers outside json/ and keywords/ only see "rejected".
#ifndef VURN_JSON_READ_ERROR_H_
#define VURN_JSON_READ_ERROR_H_

#include <cstddef>
#include <string_view>

namespace vurn::json {

enum class ErrorKind {
  UnexpectedEnd,     // the text ends inside a value, or is empty
  UnexpectedByte,    // a byte that the grammar does not allow here
  TrailingBytes,     // something other than white space after the value
  BadEscape,         // an escape outside the allowed set
  BadSurrogate,      // an unpaired UTF-16 surrogate in a kept string
  ControlCharacter,  // a raw byte 0x00-0x1F inside a string
  InvalidUtf8,       // a kept string that is not valid UTF-8
  BadNumber,         // a number outside the JSON number grammar
  WrongType,         // a value of the wrong type (null included)
  MissingMember,     // a record lacks one of its own members
  DuplicateMember,   // a record has one of its own members twice
  WrongLength,       // a record in array form with too few or many elements
  StreamFailure,     // reading the body itself failed
  ByteOrderMark,     // the text starts with a UTF-8 byte-order mark
};

struct ReadError {
  ErrorKind kind;
  std::size_t offset;  // byte offset into the text where it was detected
  // The record member concerned, when the reader knows it: the missing or
  // repeated one, or the one whose value holds the fault (the innermost).
  // Always a name with static storage; empty when none.
  std::string_view member{};
};

}  // namespace vurn::json

#endif  // VURN_JSON_READ_ERROR_H_
