/*
 * Parses an HTTP answer head incrementally. feed splits incoming bytes into LF-terminated lines,
 * keeps an unfinished line in partial across calls, and hands each complete line to take_line.
 * take_line parses the status line first, then collects header fields until the empty line. The
 * size limits are checked in feed before a line is taken, so an oversized or endless line stops as
 * soon as its size is known. parse_status_line and is_token_char are also usable on their own.
 */
#include "http/answer_head.h"

#include <cstring>

namespace vurn::http {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_ascii(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' ||
           c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c)) {
    return true;
  }
  // The NUL test is needed because strchr also finds the string's terminating NUL, which would
  // otherwise make '\0' count as a token character.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool parse_status_line(std::string_view line, AnswerHead& head) {
  // A byte of 0x80 or more rejects the whole line, so the stored reason is plain ASCII.
  for (char c : line) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const std::string_view version = line.substr(0, first);
  std::string_view rest = line.substr(first + 1);
  const std::size_t second = rest.find(' ');
  // With no second space, second is npos and code is the rest of the line, so "HTTP/1.1 200" gives
  // code "200" and an empty reason; two spaces after the version give an empty code, which the
  // size check rejects.
  const std::string_view code = rest.substr(0, second);
  const std::string_view reason = second == std::string_view::npos
                                      ? std::string_view()
                                      : rest.substr(second + 1);
  // Eight characters, "HTTP/" and digits in the sixth and eighth places.
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" ||
      !is_digit(version[5]) || !is_digit(version[7])) {
    return false;
  }
  if (code.size() != 3 || !is_digit(code[0]) || !is_digit(code[1]) ||
      !is_digit(code[2])) {
    return false;
  }
  head.version = std::string(version);
  head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  head.reason = std::string(trim_ascii(reason));
  return true;
}

AnswerHeadParser::State AnswerHeadParser::fail(std::string text) {
  message = std::move(text);
  return State::Malformed;
}

AnswerHeadParser::State AnswerHeadParser::feed(std::string_view data,
                                               std::size_t& consumed) {
  consumed = 0;
  while (consumed < data.size()) {
    const std::string_view rest = data.substr(consumed);
    const std::size_t end = rest.find('\n');
    // The buffered part plus this line's bytes up to and including the LF, or all of rest when no
    // LF has arrived yet; dropped lines count toward the head total too.
    const std::size_t line_bytes =
        partial.size() +
        (end == std::string_view::npos ? rest.size() : end + 1);
    if (head_bytes + line_bytes > MAX_HEAD_BYTES) {
      message = "answer head longer than 1048576 bytes";
      return State::TooLarge;
    }
    if (end == std::string_view::npos) {
      // A line with no LF yet must still have room for its LF: once it holds MAX_LINE bytes, any
      // ending would exceed the limit, hence >= here against > below. For example, 102,400
      // buffered bytes fail at once.
      if (partial.size() + rest.size() >= MAX_LINE) {
        return fail("answer head line longer than 102400 bytes");
      }
      partial.append(rest);
      consumed = data.size();
      return State::NeedMore;
    }
    if (partial.size() + end + 1 > MAX_LINE) {
      return fail("answer head line longer than 102400 bytes");
    }
    consumed += end + 1;
    head_bytes += line_bytes;
    std::string_view line = rest.substr(0, end);
    if (!partial.empty()) {
      partial.append(line);
      // The view then points into partial, which stays valid until it is cleared after take_line.
      line = partial;
    }
    // Only a CR directly before the LF is removed, so a bare LF also ends a line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const State state = take_line(line);
    partial.clear();
    if (state != State::NeedMore) return state;
  }
  return State::NeedMore;
}

AnswerHeadParser::State AnswerHeadParser::take_line(std::string_view line) {
  if (!status_seen) {
    if (!parse_status_line(line, parsed)) return fail("malformed status line");
    status_seen = true;
    return State::NeedMore;
  }
  if (line.empty()) return State::Complete;
  const std::size_t colon = line.find(':');
  const std::string_view name = line.substr(0, colon);
  for (char c : name) {
    // A line without a colon has the whole line as its name, so a space in it already drops it
    // here; otherwise the colon test below drops it.
    if (!is_token_char(c)) return State::NeedMore;  // dropped
  }
  if (colon == std::string_view::npos) return State::NeedMore;  // dropped
  // Checked before the push, so the 100th header is kept and the 101st fails.
  if (parsed.headers.size() == MAX_HEADER_LINES) {
    return fail("more than 100 header lines");
  }
  parsed.headers.push_back(
      {std::string(name), std::string(line.substr(colon + 1))});
  return State::NeedMore;
}

}  // namespace vurn::http
