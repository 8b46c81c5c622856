#include "url/wpt_json.h"

#include <fstream>
#include <sstream>

#include "text/utf8.h"

namespace vurn::url::testing {
namespace {

// Each step moves pos past what it accepted. A failure anywhere fails the whole document, so pos
// is put back in only one place, the unpaired high surrogate.
class Reader {
 public:
  explicit Reader(std::string_view input) : text(input) {}

  std::optional<JsonValue> document() {
    auto value = parse_value(0);
    skip_space();
    if (!value || pos != text.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' ||
                                 text[pos] == '\r' || text[pos] == '\t')) {
      ++pos;
    }
  }

  // substr stops at the end of the text, so a word longer than what remains compares unequal and
  // pos does not move.
  bool consume(std::string_view word) {
    if (text.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
  }

  // Reads exactly four hex digits of either case; for example "00e9" gives 0xE9. pos moves even
  // past a bad digit, which matters only where the caller puts it back.
  std::optional<unsigned> hex4() {
    if (pos + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text[pos++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  std::optional<std::string> parse_string() {
    if (!consume("\"")) return std::nullopt;
    std::string out;
    while (pos < text.size()) {
      const char c = text[pos++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // A backslash as the last byte leaves no escape letter to read.
      if (pos >= text.size()) return std::nullopt;
      const char e = text[pos++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return std::nullopt;
          char32_t code_point = *unit;
          if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            const std::size_t save = pos;
            std::optional<unsigned> low;
            if (consume("\\u")) low = hex4();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
              code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              pos = save;
              code_point = 0xFFFD;
            }
          } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
            // A low surrogate with no high one before it also becomes U+FFFD.
            code_point = 0xFFFD;
          }
          text::append_utf8(out, code_point);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // Reached when the input ends before the closing quote.
    return std::nullopt;
  }

  std::optional<JsonValue> parse_value(int depth) {
    // Each array or object level adds one, so anything nested past 64 levels fails instead of
    // deepening the recursion.
    if (depth > 64) return std::nullopt;
    skip_space();
    if (pos >= text.size()) return std::nullopt;
    JsonValue value;
    const char c = text[pos];
    if (c == '"') {
      auto s = parse_string();
      if (!s) return std::nullopt;
      value.kind = JsonValue::Kind::String;
      value.text = std::move(*s);
    } else if (c == '[') {
      ++pos;
      value.kind = JsonValue::Kind::Array;
      skip_space();
      if (consume("]")) return value;
      while (true) {
        auto item = parse_value(depth + 1);
        if (!item) return std::nullopt;
        value.items.push_back(std::move(*item));
        skip_space();
        if (consume("]")) break;
        if (!consume(",")) return std::nullopt;
      }
    } else if (c == '{') {
      ++pos;
      value.kind = JsonValue::Kind::Object;
      skip_space();
      if (consume("}")) return value;
      while (true) {
        skip_space();
        auto name = parse_string();
        if (!name) return std::nullopt;
        skip_space();
        if (!consume(":")) return std::nullopt;
        auto member = parse_value(depth + 1);
        if (!member) return std::nullopt;
        // A repeated member name keeps the value that came last.
        value.members[*name] = std::move(*member);
        skip_space();
        if (consume("}")) break;
        if (!consume(",")) return std::nullopt;
      }
    } else if (consume("null")) {
      value.kind = JsonValue::Kind::Null;
    } else if (consume("true")) {
      value.kind = JsonValue::Kind::Bool;
      value.boolean = true;
    } else if (consume("false")) {
      value.kind = JsonValue::Kind::Bool;
    } else {
      // Any nonempty run of these characters is copied as the number's text; no numeric value is
      // computed.
      const std::size_t start = pos;
      while (pos < text.size() &&
             std::string_view("+-.0123456789eE").find(text[pos]) !=
                 std::string_view::npos) {
        ++pos;
      }
      if (pos == start) return std::nullopt;
      value.kind = JsonValue::Kind::Number;
      value.text = std::string(text.substr(start, pos - start));
    }
    return value;
  }

  std::string_view text;
  std::size_t pos = 0;
};

}  // namespace

std::optional<JsonValue> read_json(std::string_view text) {
  return Reader(text).document();
}

std::optional<std::string> read_file(const std::string& path) {
  // Binary mode passes the bytes through unchanged, so the reader sees exactly what the file
  // holds.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace vurn::url::testing
