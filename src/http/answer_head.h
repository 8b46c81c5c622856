// Parser for the head of an HTTP/1.1 answer: the status line and the header
// block (RFC 9112), fed in pieces as they arrive. Limits: a line holds at
// most 102,400 bytes including its end, at most 100 header lines are
// accepted, and the whole head, dropped lines included, holds at most
// 1,048,576 bytes. Header lines whose name is not an RFC 9110 token
// (continuation lines among them, and lines without a colon) are dropped and
// not counted as header lines.
// Thread-compatible.
#ifndef VURN_HTTP_ANSWER_HEAD_H_
#define VURN_HTTP_ANSWER_HEAD_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/answer.h"

namespace vurn::http {

struct AnswerHead {
  std::string version;  // "HTTP/1.1"
  int status = 0;
  std::string reason;  // trimmed; may be empty
  std::vector<HeaderField> headers;
};

class AnswerHeadParser {
 public:
  static constexpr std::size_t MAX_LINE = 102'400;
  static constexpr std::size_t MAX_HEADER_LINES = 100;
  // Every byte of the head counts, so a server cannot send dropped lines
  // for ever.
  static constexpr std::size_t MAX_HEAD_BYTES = 1'048'576;

  enum class State {
    NeedMore,   // the head is not complete yet; every byte was consumed
    Complete,   // the empty line ending the head was consumed
    Malformed,  // see error()
    TooLarge,   // the head passed MAX_HEAD_BYTES
  };

  // Consumes bytes from the front of `data`, at most up to the end of the
  // head; sets `consumed` to how many. Call again with more data while it
  // returns NeedMore. After Complete, Malformed or TooLarge, do not call
  // again.
  State feed(std::string_view data, std::size_t& consumed);

  AnswerHead& head() { return parsed; }
  const std::string& error() const { return message; }

 private:
  // One line without its LF (and without the CR before it).
  State take_line(std::string_view line);
  State fail(std::string text);

  std::string partial;         // bytes of the current line seen so far
  std::size_t head_bytes = 0;  // bytes of complete lines taken so far
  bool status_seen = false;
  AnswerHead parsed;
  std::string message;
};

// The status line rules on their own: "HTTP/d.d ddd reason". False when the
// line is malformed.
bool parse_status_line(std::string_view line, AnswerHead& head);

// True for the characters of an RFC 9110 token.
bool is_token_char(char c);

}  // namespace vurn::http

#endif  // VURN_HTTP_ANSWER_HEAD_H_
