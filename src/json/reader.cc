/*
 * Byte-level steps of a JSON reader over a text held in memory. Each step works at the cursor pos
 * and, on error, returns false after fail records a ReadError, so a caller stops at the first
 * false and reads the fault. read_string decodes a string with its escapes and checks its UTF-8
 * run by run. skip_value passes over one whole value of any depth, using an explicit stack instead
 * of recursion and skip_string, skip_number and skip_literal; it checks the grammar but neither
 * UTF-8 nor surrogate pairs, and keeps nothing. peek and consume skip white space first.
 */
#include "json/reader.h"

#include <array>
#include <cstdint>
#include <vector>

#include "text/utf8.h"

namespace vurn::json {
namespace {

// Bytes that end a plain run inside a string: the quotation mark, the
// backslash and the raw control bytes 0x00-0x1F.
constexpr std::array<bool, 256> STRING_STOP = [] {
  // Every byte from 0x20 up, apart from the quotation mark and the backslash, counts as plain, DEL
  // and non-ASCII bytes included; read_string checks UTF-8 separately.
  std::array<bool, 256> stop{};
  for (int b = 0; b < 0x20; ++b) stop[static_cast<std::size_t>(b)] = true;
  stop['"'] = true;
  stop['\\'] = true;
  return stop;
}();

// JSON white space is only these four bytes; form feed and vertical tab are not included.
bool is_white_space(unsigned char b) noexcept {
  return b == ' ' || b == '\t' || b == '\n' || b == '\r';
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex byte, which callers report as BadEscape.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the plain run of string bytes starting at `from`.
std::size_t plain_run(std::string_view text, std::size_t from) noexcept {
  // The cast lets each byte index the 256-entry table as 0-255, where a signed char would give a
  // negative index.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = from;
  const std::size_t n = text.size();
  // Unrolled by four: most string bytes are plain.
  while (i + 4 <= n && !STRING_STOP[p[i]] && !STRING_STOP[p[i + 1]] &&
         !STRING_STOP[p[i + 2]] && !STRING_STOP[p[i + 3]]) {
    i += 4;
  }
  while (i < n && !STRING_STOP[p[i]]) ++i;
  // For 'abcdef"' the four-at-a-time loop passes abcd, stops on the group holding the quote, and
  // the byte loop adds e and f: the run is 6.
  return i - from;
}

}  // namespace

// Always returns false, so callers can write return fail(...); each call overwrites the previous
// fault. The UnexpectedByte-to-ByteOrderMark renaming happens only at offset 0 when the text
// starts with the three mark bytes.
bool Reader::fail(ErrorKind kind, std::size_t offset) noexcept {
  // A byte-order mark is never valid JSON; naming it saves a reader the
  // hunt for an invisible byte.
  if (kind == ErrorKind::UnexpectedByte && offset == 0 &&
      text.substr(0, 3) == "\xEF\xBB\xBF") {
    kind = ErrorKind::ByteOrderMark;
  }
  fault = ReadError{kind, offset};
  return false;
}

void Reader::skip_white_space() noexcept {
  while (pos < text.size() &&
         is_white_space(static_cast<unsigned char>(text[pos]))) {
    ++pos;
  }
}

// Reaching the end where a byte is expected is UnexpectedEnd at text.size().
bool Reader::peek(char& next) {
  skip_white_space();
  if (pos >= text.size()) return fail(ErrorKind::UnexpectedEnd, pos);
  next = text[pos];
  return true;
}

bool Reader::consume(char byte) {
  char next = 0;
  if (!peek(next)) return false;
  if (next != byte) return fail(ErrorKind::UnexpectedByte, pos);
  ++pos;
  return true;
}

bool Reader::finish() {
  skip_white_space();
  if (pos != text.size()) return fail(ErrorKind::TrailingBytes, pos);
  return true;
}

bool Reader::read_hex4(char32_t& unit) {
  if (text.size() - pos < 4) {
    for (std::size_t i = pos; i < text.size(); ++i) {
      if (hex_value(text[i]) < 0) return fail(ErrorKind::BadEscape, i);
    }
    return fail(ErrorKind::UnexpectedEnd, text.size());
  }
  unit = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hex_value(text[pos + i]);
    if (digit < 0) return fail(ErrorKind::BadEscape, pos + i);
    unit = unit << 4 | static_cast<char32_t>(digit);
  }
  pos += 4;
  return true;
}

bool Reader::skip_escape() {
  // text[pos] is the backslash.
  if (++pos >= text.size()) return fail(ErrorKind::UnexpectedEnd, pos);
  switch (text[pos++]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u': {
      char32_t unit = 0;
      return read_hex4(unit);
    }
    default:
      return fail(ErrorKind::BadEscape, pos - 1);
  }
}

bool Reader::decode_escape(std::string& out) {
  // text[pos] is the backslash.
  const std::size_t start = pos;
  if (++pos >= text.size()) return fail(ErrorKind::UnexpectedEnd, pos);
  char decoded = 0;
  switch (text[pos++]) {
    case '"':
      decoded = '"';
      break;
    case '\\':
      decoded = '\\';
      break;
    case '/':
      decoded = '/';
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u': {
      char32_t unit = 0;
      if (!read_hex4(unit)) return false;
      // A low surrogate with no high one before it is unpaired; the error points at `start`, the
      // backslash.
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return fail(ErrorKind::BadSurrogate, start);
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // Only a \u escape holding a low surrogate may follow, at once.
        for (const char expected : {'\\', 'u'}) {
          if (pos >= text.size()) return fail(ErrorKind::UnexpectedEnd, pos);
          if (text[pos] != expected) {
            return fail(ErrorKind::BadSurrogate, start);
          }
          ++pos;
        }
        char32_t low = 0;
        if (!read_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) {
          return fail(ErrorKind::BadSurrogate, start);
        }
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
      // Only a non-surrogate unit or a combined pair gets here, so the value passed on is never a
      // lone surrogate.
      text::append_utf8(out, unit);
      return true;
    }
    default:
      return fail(ErrorKind::BadEscape, pos - 1);
  }
  out.push_back(decoded);
  return true;
}

bool Reader::read_string(std::string& out) {
  if (!consume('"')) return false;
  // out is cleared only once the opening quote is consumed; after a later failure it holds what
  // was decoded so far.
  out.clear();
  while (true) {
    const std::size_t run = plain_run(text, pos);
    // A run reaching the end means no quote, backslash or control byte was found, so the text ends
    // inside the string.
    if (pos + run >= text.size()) {
      return fail(ErrorKind::UnexpectedEnd, text.size());
    }
    if (run > 0) {
      const std::string_view bytes = text.substr(pos, run);
      // Each raw run is validated on its own: an escape always decodes to
      // whole characters, so it can neither complete nor continue a raw
      // sequence, and the runs are valid exactly when the decoded whole is.
      if (const auto bad = text::validate_utf8(bytes)) {
        return fail(ErrorKind::InvalidUtf8, pos + bad->valid_up_to);
      }
      out.append(bytes);
      pos += run;
    }
    // The run stopped at a stop byte, so c is a quote, a backslash or a control byte.
    const char c = text[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (!decode_escape(out)) return false;
    } else {
      return fail(ErrorKind::ControlCharacter, pos);
    }
  }
}

bool Reader::skip_string() {
  // text[pos] is the opening quotation mark.
  ++pos;
  while (true) {
    // Unlike read_string, raw bytes pass here without any UTF-8 check.
    pos += plain_run(text, pos);
    if (pos >= text.size()) return fail(ErrorKind::UnexpectedEnd, pos);
    const char c = text[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (!skip_escape()) return false;
    } else {
      return fail(ErrorKind::ControlCharacter, pos);
    }
  }
}

bool Reader::skip_number() {
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  const std::size_t n = text.size();
  auto digits = [&]() {
    const std::size_t from = pos;
    while (pos < n && is_digit(text[pos])) ++pos;
    return pos - from;
  };
  auto need_digit = [&]() {
    if (pos >= n) return fail(ErrorKind::UnexpectedEnd, pos);
    if (!is_digit(text[pos])) return fail(ErrorKind::BadNumber, pos);
    return true;
  };
  // The caller saw a '-' or a digit at pos, so text[pos] is in range. "-0.5e+3" passes, while "1."
  // and "1e" fail with UnexpectedEnd at the end of the text or with BadNumber at a non-digit.
  // "12abc" returns true after 12 and leaves the a for the caller to judge.
  if (text[pos] == '-') ++pos;
  if (!need_digit()) return false;
  if (text[pos] == '0') {
    ++pos;
    // A leading zero stands alone: 01 and -00 are not numbers.
    if (pos < n && is_digit(text[pos])) {
      return fail(ErrorKind::BadNumber, pos);
    }
  } else {
    digits();
  }
  if (pos < n && text[pos] == '.') {
    ++pos;
    if (!need_digit()) return false;
    digits();
  }
  if (pos < n && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < n && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (!need_digit()) return false;
    digits();
  }
  return true;
}

// The caller has matched only the first letter: "nul" at the end of the text is UnexpectedEnd, and
// "nulL" is UnexpectedByte at the L.
bool Reader::skip_literal(std::string_view literal) {
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (pos >= text.size()) return fail(ErrorKind::UnexpectedEnd, pos);
    if (text[pos] != literal[i]) return fail(ErrorKind::UnexpectedByte, pos);
    ++pos;
  }
  return true;
}

// Each outer turn reads the start of one value. A non-empty container pushes its closer and loops
// to read its first value, after the first key and colon for an object. A complete value goes to
// the inner loop, which pops closers, or after a comma reads the next key and loops again. For
// [1,{"a":[]}]: push ']', read 1, comma, push '}' after key a, read [] as complete, pop '}', pop
// ']', return true.
bool Reader::skip_value() {
  // The closing bytes of the open containers, innermost last.
  std::vector<char> open;
  char next = 0;
  while (true) {
    // A value is expected here.
    if (!peek(next)) return false;
    bool complete = true;  // false when a container was opened
    switch (next) {
      case '{':
        ++pos;
        if (!peek(next)) return false;
        if (next == '}') {
          ++pos;
        } else {
          if (next != '"') return fail(ErrorKind::UnexpectedByte, pos);
          if (!skip_string() || !consume(':')) return false;
          open.push_back('}');
          complete = false;
        }
        break;
      case '[':
        ++pos;
        if (!peek(next)) return false;
        if (next == ']') {
          ++pos;
        } else {
          open.push_back(']');
          complete = false;
        }
        break;
      case '"':
        if (!skip_string()) return false;
        break;
      case 't':
        if (!skip_literal("true")) return false;
        break;
      case 'f':
        if (!skip_literal("false")) return false;
        break;
      case 'n':
        if (!skip_literal("null")) return false;
        break;
      default:
        if (next != '-' && !is_digit(next)) {
          return fail(ErrorKind::UnexpectedByte, pos);
        }
        if (!skip_number()) return false;
        break;
    }
    if (!complete) continue;
    // A value just ended: close containers until one continues.
    while (true) {
      // Returning with nothing open leaves pos just after the value; any bytes after it are for
      // the caller, such as finish, to judge.
      if (open.empty()) return true;
      if (!peek(next)) return false;
      if (next == open.back()) {
        ++pos;
        open.pop_back();
        continue;
      }
      // Anything other than the innermost closer or a comma, such as a '}' closing a '[', is
      // UnexpectedByte.
      if (next != ',') return fail(ErrorKind::UnexpectedByte, pos);
      ++pos;
      // A trailing comma fails: in an object the key check refuses the closer, and in an array the
      // next outer turn finds no value start.
      if (open.back() == '}') {
        if (!peek(next)) return false;
        if (next != '"') return fail(ErrorKind::UnexpectedByte, pos);
        if (!skip_string() || !consume(':')) return false;
      }
      break;
    }
  }
}

}  // namespace vurn::json
