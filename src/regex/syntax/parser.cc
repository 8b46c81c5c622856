/*
 * Turns a pattern string into a Node tree, or into a ParseError carrying the first failure's
 * position and message. A single Parser makes one pass over the pattern with the cursor pos.
 * Groups and bracketed classes keep their nesting on heap vectors of Level and ClassLevel instead
 * of recursing, and the flags change as groups open and close. Every reader returns false after
 * fail() records the error, and run() then returns that error in place of the tree. Each piece
 * carries a height that is checked against NEST_LIMIT as it grows.
 */
#include "regex/syntax/parser.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "regex/syntax/unicode_properties.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace vurn::regex {
namespace {

constexpr const char* NOT_UTF8 = "pattern can match invalid UTF-8";
constexpr const char* UNICODE_NOT_ALLOWED = "Unicode not allowed here";
constexpr const char* NEST_EXCEEDED =
    "exceed the maximum number of nested parentheses/brackets (250)";
constexpr const char* EMPTY_CLASS = "empty character classes are not allowed";
constexpr const char* UNRECOGNIZED_ESCAPE = "unrecognized escape sequence";
constexpr const char* ESCAPE_EOF =
    "incomplete escape sequence, reached end of pattern prematurely";

// The inline flags in force at one point of the pattern. Closing a group restores the set that
// held outside it.
struct Flags {
  bool case_insensitive = false;  // i
  bool multi_line = false;        // m
  bool dot_nl = false;            // s
  bool swap_greed = false;        // U
  bool unicode = true;            // u
  bool verbose = false;           // x
};

// A parsed piece with its nesting height, counted as groups, repetitions,
// concatenations and alternations of two or more, bracketed classes, class
// unions of two or more items and class set operations.
struct Item {
  Node node;
  int height = 0;
};

// What an escape stands for.
struct Escape {
  enum class Kind { Literal, Class, Look } kind = Kind::Literal;
  char32_t c = 0;
  bool byte = false;  // written as \xHH: a byte under (?-u)
  CharClass cls;
  Look look = Look::StartText;
};

Node class_node(CharClass cls) {
  Node node;
  node.kind = Node::Kind::Class;
  node.cls = std::move(cls);
  return node;
}

// Case folding restricted to ASCII letters, as (?i-u) has it.
void fold_ascii(CharClass& cls) {
  // Both halves are taken before anything is added, so only the original letters are shifted:
  // [a-c] gains A-C, and nothing is mapped back again. 32 is the distance between ASCII cases, 'a'
  // 0x61 to 'A' 0x41.
  CharClass lower = cls;
  lower.intersect(CharClass::range('a', 'z'));
  CharClass upper = cls;
  upper.intersect(CharClass::range('A', 'Z'));
  for (const unicode::Range& r : lower.items()) cls.add(r.lo - 32, r.hi - 32);
  for (const unicode::Range& r : upper.items()) cls.add(r.lo + 32, r.hi + 32);
}

void fold(CharClass& cls, const Flags& flags) {
  if (!flags.case_insensitive) return;
  if (flags.unicode) {
    cls.case_fold();
  } else {
    fold_ascii(cls);
  }
}

// Negation in the flags' alphabet: code points, or bytes under (?-u).
void negate(CharClass& cls, const Flags& flags) {
  cls.negate();
  // Under (?-u) the negated set is cut back to 0..0xFF, so negating [a] gives every byte except
  // 'a'.
  if (!flags.unicode) cls.intersect(CharClass::range(0, 0xFF));
}

const CharClass& white_space() {
  // Never destroyed, like every table a check reads: the process may exit
  // while other threads check.
  static const CharClass& SPACE =
      *new CharClass(perl_class(PerlClass::Space, true));
  return SPACE;
}

class Parser {
 public:
  explicit Parser(std::string_view pattern) : src(pattern) {}

  std::variant<Node, ParseError> run() {
    // Invalid UTF-8 is rejected before anything else, which lets decode() assume whole sequences;
    // the error points just past the valid prefix.
    if (!text::is_valid_utf8(src)) {
      return ParseError{text::validate_utf8(src)->valid_up_to,
                        "pattern is not valid UTF-8"};
    }
    Item top;
    if (parse_pattern(top)) {
      // parse_pattern also stops at a ')' with no group open, so any input left over means an
      // unopened group.
      if (pos < src.size()) {
        fail(pos, "unopened group");
      } else if (top.height > NEST_LIMIT) {
        fail(0, NEST_EXCEEDED);
      }
    }
    if (error) return *std::move(error);
    return std::move(top.node);
  }

 private:
  // Only the first error is kept, so failures reported while callers unwind do not overwrite it.
  // Returning false lets callers write return fail(...).
  bool fail(std::size_t at, const char* message) {
    if (!error) error = ParseError{at, message};
    return false;
  }

  bool at_end() const { return pos >= src.size(); }
  bool peek_is(char c) const { return pos < src.size() && src[pos] == c; }
  bool peek_is(char c, std::size_t ahead) const {
    return pos + ahead < src.size() && src[pos + ahead] == c;
  }

  // The code point at `at` (the pattern is valid UTF-8) and its width.
  std::pair<char32_t, std::size_t> decode(std::size_t at) const {
    const auto b0 = static_cast<unsigned char>(src[at]);
    if (b0 < 0x80) return {b0, 1};
    // The width comes from the lead byte, and 0x7F >> width keeps its payload bits. For 0xC3 0xA9,
    // width 2 keeps 0x03, then (0x03 << 6) | 0x29 gives 0xE9.
    const std::size_t width = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t c = b0 & (0x7F >> width);
    for (std::size_t k = 1; k < width; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(src[at + k]) & 0x3F);
    }
    return {c, width};
  }

  char32_t next() {
    auto [c, width] = decode(pos);
    pos += width;
    return c;
  }

  // Under x: white space and comments from # to the end of the line.
  void skip_space(const Flags& flags) { pos = after_space(flags, pos); }

  // The position of the first character at or after `at` that skip_space()
  // would stop at.
  std::size_t after_space(const Flags& flags, std::size_t at) const {
    if (!flags.verbose) return at;
    while (at < src.size()) {
      // A comment runs up to the newline but not past it, leaving the newline for the white-space
      // test on the next pass.
      if (src[at] == '#') {
        while (at < src.size() && src[at] != '\n') ++at;
      } else if (white_space().contains(decode(at).first)) {
        at += decode(at).second;
      } else {
        break;
      }
    }
    return at;
  }

  // White space of any kind, with or without x: counted repetitions allow it
  // around their numbers.
  void skip_white_space() {
    while (!at_end() && white_space().contains(decode(pos).first)) {
      pos += decode(pos).second;
    }
  }

  // One group whose body is being read, or the whole pattern (at the
  // bottom of the stack). Groups nest on this stack, not the thread's.
  struct Level {
    std::size_t open = 0;        // the group's '('
    Flags outer;                 // the flags in force once it closes
    std::vector<Item> branches;  // alternatives read so far
    std::vector<Item> items;     // the current alternative's pieces
    int ast_items = 0;  // flag groups count as items of the sequence too
    // Set after a flags-only group such as (?i), so a repetition operator that follows is rejected
    // instead of being applied to the piece before it.
    bool last_was_flags = false;
  };

  // The pattern up to its end or an unopened ')'.
  bool parse_pattern(Item& out) {
    // The flags live outside the levels: (?i) changes them for the rest of the enclosing group,
    // and closing a group restores its Level.outer.
    Flags flags;
    std::vector<Level> levels(1);
    for (;;) {
      // Re-fetched on every pass, because levels.push_back may reallocate and leave an older
      // reference dangling.
      Level& level = levels.back();
      skip_space(flags);
      // The end of the pattern, '|' and ')' all end the current alternative. Only ')' or the end
      // also end the alternation.
      if (at_end() || peek_is('|') || peek_is(')')) {
        level.branches.push_back(end_sequence(level));
        if (peek_is('|')) {
          ++pos;
          continue;
        }
        Item body = end_alternation(level.branches);
        // At the bottom level the pattern stops here, either at its end or at an unopened ')',
        // which run() then reports.
        if (levels.size() == 1) {
          out = std::move(body);
          return true;
        }
        // A group level that reaches the end of the pattern never saw its ')'.
        if (!peek_is(')')) return fail(level.open, "unclosed group");
        ++pos;
        Item group;
        group.node = std::move(body.node);
        // A group sits one height above its body, so ((a)) has height 2 over a's 0.
        group.height = body.height + 1;
        if (group.height > NEST_LIMIT) return fail(level.open, NEST_EXCEEDED);
        flags = level.outer;
        levels.pop_back();
        add_item(levels.back(), std::move(group));
        continue;
      }
      const char c = src[pos];
      if (c == '*' || c == '+' || c == '?' || c == '{') {
        // A repetition needs a piece before it in this alternative, and a flags group does not
        // count: (?i)* fails.
        if (level.items.empty() || level.last_was_flags) {
          return fail(pos, "repetition operator missing expression");
        }
        // The operator wraps the last piece in place, so a** nests one Repeat inside another.
        if (!parse_repetition(flags, level.items.back())) return false;
        continue;
      }
      // The number of groups currently open; it is handed on so that classes count toward the same
      // nesting limit.
      const int depth = static_cast<int>(levels.size()) - 1;
      if (c == '(') {
        const std::size_t open = pos++;
        if (depth + 1 > NEST_LIMIT) return fail(open, NEST_EXCEEDED);
        Flags inner = flags;
        bool flags_only = false;
        if (!parse_group_head(open, inner, flags_only)) return false;
        // (?i) changes the flags of the enclosing level from here on. It counts as an item there
        // but adds no node.
        if (flags_only) {
          ++level.ast_items;
          level.last_was_flags = true;
          flags = inner;
          continue;
        }
        Level next;
        next.open = open;
        next.outer = flags;
        levels.push_back(std::move(next));
        flags = inner;
        continue;
      }
      Item item;
      if (!parse_atom(flags, depth, item)) return false;
      add_item(level, std::move(item));
    }
  }

  static void add_item(Level& level, Item item) {
    ++level.ast_items;
    level.last_was_flags = false;
    level.items.push_back(std::move(item));
  }

  // The alternative read into `level`, which is left ready for the next.
  static Item end_sequence(Level& level) {
    std::vector<Item>& items = level.items;
    Item out;
    int height = 0;
    for (const Item& item : items) height = std::max(height, item.height);
    // Two or more items, flag groups included, form a sequence one height taller: ab has height 1,
    // a has 0.
    if (level.ast_items >= 2) height += 1;
    out.height = height;
    if (items.size() == 1) {
      out.node = std::move(items[0].node);
    } else if (!items.empty()) {
      out.node.kind = Node::Kind::Concat;
      for (Item& item : items) out.node.subs.push_back(std::move(item.node));
    }
    items.clear();
    level.ast_items = 0;
    level.last_was_flags = false;
    return out;
  }

  static Item end_alternation(std::vector<Item>& branches) {
    Item out;
    // A lone branch passes through with its node and height unchanged.
    if (branches.size() == 1) {
      out = std::move(branches[0]);
      return out;
    }
    out.node.kind = Node::Kind::Alternate;
    out.height = 0;
    for (Item& b : branches) {
      out.height = std::max(out.height, b.height);
      out.node.subs.push_back(std::move(b.node));
    }
    out.height += 1;
    return out;
  }

  // A count of a counted repetition, with white space allowed around it
  // (and, under x, between its digits).
  bool parse_decimal(const Flags& flags, std::uint64_t& value) {
    skip_white_space();
    const std::size_t start = pos;
    bool any = false;
    value = 0;
    while (!at_end() && src[pos] >= '0' && src[pos] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(src[pos] - '0');
      // The cap is checked after each digit, so the value can never overflow 64 bits.
      if (value > UINT32_MAX) return fail(start, "decimal literal invalid");
      ++pos;
      any = true;
      // skip_space acts only under x, so only there may spaces split the digits: {1 0} reads as 10
      // under x and is an error otherwise.
      skip_space(flags);
    }
    skip_white_space();
    if (!any) {
      // With no digits, the error points at the start when the pattern ended, and otherwise at the
      // character that is not a digit.
      return fail(at_end() ? start : pos,
                  at_end() ? "unclosed counted repetition"
                           : "repetition quantifier expects a valid decimal");
    }
    return true;
  }

  bool parse_repetition(const Flags& flags, Item& target) {
    const std::size_t start = pos;
    const char op = src[pos++];
    std::uint64_t min = 0;
    std::uint64_t max = UNBOUNDED;
    if (op == '+') {
      min = 1;
    } else if (op == '?') {
      max = 1;
    } else if (op == '{') {
      skip_space(flags);
      if (!parse_decimal(flags, min)) return false;
      // {n} means exactly n. A ',' makes the count open-ended unless a second count follows: {2,}
      // is 2..UNBOUNDED, {2,5} is 2..5.
      max = min;
      if (peek_is(',')) {
        ++pos;
        skip_space(flags);
        max = UNBOUNDED;
        if (!at_end() && !peek_is('}')) {
          if (!parse_decimal(flags, max)) return false;
        }
      }
      if (!peek_is('}')) return fail(start, "unclosed counted repetition");
      ++pos;
      if (max < min) {
        return fail(
            start,
            "invalid repetition count range, the start must be <= the end");
      }
    }
    bool greedy = true;
    if (peek_is('?')) {
      greedy = false;
      ++pos;
    }
    // U swaps laziness, so under U a* is lazy and a*? is greedy.
    if (flags.swap_greed) greedy = !greedy;
    Node rep;
    rep.kind = Node::Kind::Repeat;
    rep.min = min;
    rep.max = max;
    rep.greedy = greedy;
    // Both x+ and x{1,} get min 1 and max UNBOUNDED; only this field tells them apart.
    rep.plus = op == '+';
    rep.subs.push_back(std::move(target.node));
    target.node = std::move(rep);
    target.height += 1;
    if (target.height > NEST_LIMIT) return fail(start, NEST_EXCEEDED);
    return true;
  }

  bool parse_flags(Flags& flags, std::size_t open) {
    bool negated = false;
    bool dangling = false;
    bool any = false;
    // One bit per flag letter, so each letter may appear only once per group, on either side of
    // '-'.
    unsigned seen = 0;
    for (;;) {
      if (at_end()) return fail(pos, "expected flag but got end of regex");
      const char c = src[pos];
      if (c == ':' || c == ')') {
        // Rejects a '-' that negates nothing, as in (?i-) or (?-:).
        if (dangling) return fail(pos, "dangling flag negation operator");
        // "(?)" reads as a repetition operator with nothing before it.
        if (!any && c == ')') {
          return fail(open, "repetition operator missing expression");
        }
        return true;
      }
      if (c == '-') {
        if (negated) return fail(pos, "flag negation operator repeated");
        negated = true;
        dangling = true;
        ++pos;
        continue;
      }
      bool* flag = nullptr;
      unsigned bit = 0;
      switch (c) {
        case 'i':
          flag = &flags.case_insensitive;
          bit = 1;
          break;
        case 'm':
          flag = &flags.multi_line;
          bit = 2;
          break;
        case 's':
          flag = &flags.dot_nl;
          bit = 4;
          break;
        case 'U':
          flag = &flags.swap_greed;
          bit = 8;
          break;
        case 'u':
          flag = &flags.unicode;
          bit = 16;
          break;
        case 'x':
          flag = &flags.verbose;
          bit = 32;
          break;
        default:
          return fail(pos, "unrecognized flag");
      }
      if ((seen & bit) != 0) return fail(pos, "duplicate flag");
      seen |= bit;
      *flag = !negated;
      dangling = false;
      any = true;
      ++pos;
    }
  }

  bool parse_name(std::size_t open) {
    const std::size_t start = pos;
    for (;;) {
      if (at_end()) return fail(start, "unclosed capture group name");
      const char c = src[pos];
      if (c == '>') break;
      const bool letter =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
      const bool later =
          (c >= '0' && c <= '9') || c == '.' || c == '[' || c == ']';
      // A name starts with a letter or '_'; digits, '.', '[' and ']' may only follow, so a1 is
      // accepted and 1a is not.
      if (!letter && !(later && pos > start)) {
        return fail(pos, "invalid capture group character");
      }
      ++pos;
    }
    if (pos == start) return fail(pos, "empty capture group name");
    std::string name(src.substr(start, pos - start));
    ++pos;  // '>'
    // Names must be unique across the whole pattern, even though no node records them.
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      return fail(open, "duplicate capture group name");
    }
    names.push_back(std::move(name));
    return true;
  }

  // What follows a group's '(' (pos just after it) up to its body: a name,
  // or flags applied to `inner`; `flags_only` when the group is only flags,
  // "(?i)", and then its ')' is read too.
  bool parse_group_head(std::size_t open, Flags& inner, bool& flags_only) {
    skip_space(inner);  // under x, "( ?i)" is "(?i)"
    // Without '?' this is a plain group, and its body starts here.
    if (!peek_is('?')) return true;
    ++pos;
    if (peek_is('=') || peek_is('!') ||
        (peek_is('<') && (peek_is('=', 1) || peek_is('!', 1)))) {
      return fail(open,
                  "look-around, including look-ahead and look-behind, is not "
                  "supported");
    }
    // Only "(?P<name>" names a group; "(?<name>" reads '<' as a flag.
    if (peek_is('P') && peek_is('<', 1)) {
      pos += 2;
      return parse_name(open);
    }
    if (!parse_flags(inner, open)) return false;
    if (peek_is(')')) {
      ++pos;
      flags_only = true;
      return true;
    }
    // parse_flags stopped at ':' or ')', and since it is not ')', it is ':'.
    ++pos;  // ':'
    return true;
  }

  bool parse_atom(const Flags& flags, int depth, Item& out) {
    const std::size_t start = pos;
    const char c = src[pos];
    if (c == '[') {
      CharClass cls;
      if (!parse_class(flags, depth, pos, cls, out.height)) return false;
      // Negation and folding have already been applied when this check runs, so the final set must
      // lie within ASCII under (?-u).
      if (!flags.unicode && !cls.is_ascii()) return fail(start, NOT_UTF8);
      // A class can be written but end up empty, as [a&&b] does.
      if (cls.empty()) return fail(start, EMPTY_CLASS);
      out.node = class_node(std::move(cls));
      return true;
    }
    if (c == '.') {
      ++pos;
      // Under (?-u), '.' is refused with the invalid-UTF-8 error.
      if (!flags.unicode) return fail(start, NOT_UTF8);
      CharClass any = CharClass::any();
      if (!flags.dot_nl) any.subtract(CharClass::of('\n'));
      out.node = class_node(std::move(any));
      return true;
    }
    if (c == '^' || c == '$') {
      ++pos;
      out.node.kind = Node::Kind::Look;
      if (c == '^') {
        out.node.look = flags.multi_line ? Look::StartLine : Look::StartText;
      } else {
        out.node.look = flags.multi_line ? Look::EndLine : Look::EndText;
      }
      return true;
    }
    if (c == '\\') {
      Escape esc;
      if (!parse_escape(flags, false, esc)) return false;
      switch (esc.kind) {
        case Escape::Kind::Look:
          out.node.kind = Node::Kind::Look;
          out.node.look = esc.look;
          return true;
        case Escape::Kind::Class: {
          if (esc.cls.empty()) return fail(start, EMPTY_CLASS);
          // Under (?-u), \W \S \D also match any single byte above ASCII.
          const bool bytes = !flags.unicode && !esc.cls.is_ascii();
          out.node = class_node(std::move(esc.cls));
          out.node.bytes = bytes;
          return true;
        }
        case Escape::Kind::Literal:
          return literal(flags, start, esc.c, esc.byte, out);
      }
    }
    // Any other character stands for itself, and its full UTF-8 width is consumed.
    return literal(flags, start, next(), false, out);
  }

  bool literal(const Flags& flags, std::size_t at, char32_t c, bool byte,
               Item& out) {
    // Under (?-u) only ASCII literals are accepted: \xFF fails as invalid UTF-8, and a written
    // non-ASCII letter fails as Unicode not allowed.
    if (!flags.unicode && c > 0x7F) {
      return fail(at, byte ? NOT_UTF8 : UNICODE_NOT_ALLOWED);
    }
    CharClass cls = CharClass::of(c);
    fold(cls, flags);
    out.node = class_node(std::move(cls));
    return true;
  }

  bool parse_hex(std::size_t start, int digits, Escape& out) {
    char32_t value = 0;
    // The braced form takes any number of digits. too_big latches once the value passes
    // MAX_CODE_POINT and zeroes the value so later shifts cannot overflow; the error waits until
    // the '}' has been found.
    if (peek_is('{')) {
      ++pos;
      const std::size_t first = pos;
      bool too_big = false;
      while (!at_end() && src[pos] != '}') {
        const int d = text::hex_value(src[pos]);
        if (d < 0) return fail(pos, "invalid hexadecimal digit");
        value = (value << 4) | static_cast<char32_t>(d);
        if (value > MAX_CODE_POINT) {
          too_big = true;
          value = 0;
        }
        ++pos;
      }
      if (at_end()) return fail(start, ESCAPE_EOF);
      if (pos == first) return fail(start, "hexadecimal literal empty");
      ++pos;
      if (too_big || (value >= 0xD800 && value <= 0xDFFF)) {
        return fail(start, "hexadecimal literal is not a Unicode scalar value");
      }
      out.c = value;
      return true;
    }
    // The unbraced form takes exactly 2, 4 or 8 digits according to the escape letter.
    for (int k = 0; k < digits; ++k) {
      if (at_end()) return fail(start, ESCAPE_EOF);
      const int d = text::hex_value(src[pos]);
      if (d < 0) return fail(pos, "invalid hexadecimal digit");
      value = (value << 4) | static_cast<char32_t>(d);
      ++pos;
    }
    // Eight digits can exceed MAX_CODE_POINT, and four can name a surrogate; both are rejected.
    if (value > MAX_CODE_POINT || (value >= 0xD800 && value <= 0xDFFF)) {
      return fail(start, "hexadecimal literal is not a Unicode scalar value");
    }
    out.c = value;
    // Only an unbraced \xHH marks a byte; \x{HH} does not.
    out.byte = digits == 2;
    return true;
  }

  bool parse_property(const Flags& flags, std::size_t start, bool negated,
                      Escape& out) {
    if (!flags.unicode) return fail(start, UNICODE_NOT_ALLOWED);
    if (at_end()) return fail(start, ESCAPE_EOF);
    std::variant<CharClass, std::string> found;
    // The braced form holds a name, name=value, name:value, or name!=value, which flips the
    // negation so that \P{x!=y} equals \p{x=y}.
    if (src[pos] == '{') {
      const std::size_t close = src.find('}', pos);
      if (close == std::string_view::npos) return fail(start, ESCAPE_EOF);
      std::string_view query = src.substr(pos + 1, close - pos - 1);
      pos = close + 1;
      const std::size_t not_equal = query.find("!=");
      const std::size_t equal = query.find_first_of(":=");
      // '!=' applies only when it comes before every ':' and '='. find_first_of gives npos when
      // there is neither, and npos is larger than any position.
      if (not_equal != std::string_view::npos && not_equal < equal) {
        negated = !negated;
        found = unicode_property(query.substr(0, not_equal),
                                 query.substr(not_equal + 2));
      } else if (equal != std::string_view::npos) {
        found =
            unicode_property(query.substr(0, equal), query.substr(equal + 1));
      } else {
        found = unicode_property(query);
      }
    } else {
      // The unbraced form takes exactly one character as the name, as in \pL.
      const std::size_t at = pos;
      next();
      found = unicode_property(src.substr(at, pos - at));
    }
    // An unknown property comes back as a message instead of a class. It is stored directly
    // because fail() takes only a const char*.
    if (auto* message = std::get_if<std::string>(&found)) {
      if (!error) error = ParseError{start, *message};
      return false;
    }
    out.kind = Escape::Kind::Class;
    out.cls = std::get<CharClass>(std::move(found));
    // Fold before negating: (?i)\P{Lu} excludes the lower-case letters too.
    fold_property(out.cls, flags);
    if (negated) out.cls.negate();
    return true;
  }

  // fold() for a property class, remembering the result: a long class of a
  // few properties under (?i), however spelled, folds each of them once.
  void fold_property(CharClass& cls, const Flags& flags) {
    // Outside (?iu) this is plain fold(), and nothing is remembered.
    if (!flags.case_insensitive || !flags.unicode) return fold(cls, flags);
    for (const auto& [unfolded, folded] : folded_properties) {
      // Comparing sizes first is a cheap filter before the full comparison of the classes.
      if (unfolded.items().size() == cls.items().size() && unfolded == cls) {
        cls = folded;
        return;
      }
    }
    CharClass unfolded = cls;
    fold(cls, flags);
    // Once MAX_FOLDED_PROPERTIES entries are stored, any further property is folded every time it
    // appears.
    if (folded_properties.size() < MAX_FOLDED_PROPERTIES) {
      folded_properties.emplace_back(std::move(unfolded), cls);
    }
  }

  bool parse_escape(const Flags& flags, bool in_class, Escape& out) {
    const std::size_t start = pos++;
    if (at_end()) return fail(start, ESCAPE_EOF);
    const char32_t c = next();
    // Resets out so that fields from an earlier escape cannot carry over into this one.
    out = Escape{};
    switch (c) {
      case 'a':
        out.c = 0x07;
        return true;
      case 'f':
        out.c = 0x0C;
        return true;
      case 't':
        out.c = '\t';
        return true;
      case 'n':
        out.c = '\n';
        return true;
      case 'r':
        out.c = '\r';
        return true;
      case 'v':
        out.c = 0x0B;
        return true;
      case 'x':
        return parse_hex(start, 2, out);
      case 'u':
        return parse_hex(start, 4, out);
      case 'U':
        return parse_hex(start, 8, out);
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W': {
        // c | 0x20 lowers the ASCII letter, so each upper-case escape is the negation of its
        // lower-case one: \D means not a digit.
        const char32_t lower = c | 0x20;
        const PerlClass which = lower == 'd'   ? PerlClass::Digit
                                : lower == 's' ? PerlClass::Space
                                               : PerlClass::Word;
        out.kind = Escape::Kind::Class;
        out.cls = perl_class(which, flags.unicode);
        if (c != lower) negate(out.cls, flags);
        return true;
      }
      case 'p':
      case 'P':
        return parse_property(flags, start, c == 'P', out);
      case 'A':
      case 'z':
      case 'b':
      case 'B':
        if (in_class) {
          return fail(start,
                      "invalid escape sequence found in character class");
        }
        // (?-u)\B holds between the two bytes of one character.
        if (c == 'B' && !flags.unicode) return fail(start, NOT_UTF8);
        out.kind = Escape::Kind::Look;
        if (c == 'A') {
          out.look = Look::StartText;
        } else if (c == 'z') {
          out.look = Look::EndText;
        } else if (c == 'b') {
          out.look = flags.unicode ? Look::WordUnicode : Look::WordAscii;
        } else {
          out.look = flags.unicode ? Look::NotWordUnicode : Look::NotWordAscii;
        }
        return true;
      default:
        break;
    }
    // Every escaped digit, \0 included, gets this error.
    if (c >= '0' && c <= '9')
      return fail(start, "backreferences are not supported");
    // Only the meta characters stand for themselves when escaped, and an
    // escaped space under x.
    static constexpr std::string_view META = "\\.+*?()|[]{}^$#&-~";
    // The c < 0x80 test guards the narrowing cast, so a non-ASCII code point cannot alias a meta
    // character.
    if ((c < 0x80 &&
         META.find(static_cast<char>(c)) != std::string_view::npos) ||
        (c == ' ' && flags.verbose)) {
      out.c = c;
      return true;
    }
    return fail(start, UNRECOGNIZED_ESCAPE);
  }

  // [:name:] or [:^name:] at pos; false (pos unchanged) when it is not one.
  bool try_ascii_class(const Flags& flags, CharClass& out) {
    // pos is at '[', and only '[:' can start a named class.
    if (!peek_is(':', 1)) return false;
    std::size_t p = pos + 2;
    bool negated = false;
    if (p < src.size() && src[p] == '^') {
      negated = true;
      ++p;
    }
    const std::size_t end = src.find(":]", p);
    if (end == std::string_view::npos) return false;
    const std::optional<CharClass> cls = ascii_class(src.substr(p, end - p));
    // An unknown name is not an error here: the caller reads the brackets as a nested class
    // instead, so [[:foo:]] holds ':', 'f' and 'o'.
    if (!cls) return false;
    out = *cls;
    // Folding comes before negation, so (?i)[[:^lower:]] excludes the upper-case letters too.
    fold(out, flags);
    if (negated) negate(out, flags);
    pos = end + 2;
    return true;
  }

  // One literal (perhaps escaped) or escaped class inside brackets.
  bool class_primitive(const Flags& flags, Escape& out) {
    if (src[pos] == '\\') return parse_escape(flags, true, out);
    out = Escape{};
    out.c = next();
    return true;
  }

  bool class_range(const Flags& flags, CharClass& out) {
    const std::size_t start = pos;
    Escape first;
    if (!class_primitive(flags, first)) return false;
    skip_space(flags);
    // A '-' before ']' or before another '-' is no range: a literal, or the
    // start of the difference operator.
    const std::size_t after_dash = after_space(flags, pos + 1);
    if (peek_is('-') && after_dash < src.size() && src[after_dash] != ']' &&
        src[after_dash] != '-') {
      pos = after_dash;
      if (at_end()) return fail(start, "unclosed character class");
      Escape last;
      if (!class_primitive(flags, last)) return false;
      // Both ends must be single literals, so [\d-z] is rejected.
      if (first.kind != Escape::Kind::Literal ||
          last.kind != Escape::Kind::Literal) {
        return fail(start, "invalid range boundary, must be a literal");
      }
      if (first.c > last.c) {
        return fail(
            start,
            "invalid character class range, the start must be <= the end");
      }
      if (!class_literal_ok(flags, start, first) ||
          !class_literal_ok(flags, start, last)) {
        return false;
      }
      out = CharClass::range(first.c, last.c);
    } else if (first.kind == Escape::Kind::Class) {
      out = std::move(first.cls);
      return true;  // already folded where that applies
    } else {
      if (!class_literal_ok(flags, start, first)) return false;
      out = CharClass::of(first.c);
    }
    // The range is folded as a whole, so (?i)[a-c] gains A-C.
    fold(out, flags);
    return true;
  }

  bool class_literal_ok(const Flags& flags, std::size_t at, const Escape& lit) {
    if (flags.unicode || lit.c <= 0x7F) return true;
    return fail(at, lit.byte ? NOT_UTF8 : UNICODE_NOT_ALLOWED);
  }

  enum class SetOp { Intersect, Subtract, SymmetricDifference };

  static void apply(CharClass& lhs, SetOp op, const CharClass& rhs) {
    switch (op) {
      case SetOp::Intersect:
        lhs.intersect(rhs);
        break;
      case SetOp::Subtract:
        lhs.subtract(rhs);
        break;
      case SetOp::SymmetricDifference:
        lhs.symmetric_difference(rhs);
        break;
    }
  }

  // A bracketed class whose members are being read; nested classes stack
  // on the heap like groups.
  struct ClassLevel {
    std::size_t open = 0;  // its '['
    bool negated = false;
    CharClass set;  // the union read since the last set operator
    // The number of members in the current union; two or more add one height.
    int set_items = 0;
    int set_height = 0;
    // The left operand of the last set operator, and the operator.
    std::optional<std::pair<SetOp, CharClass>> pending;
    int pending_height = 0;

    int operand_height() const {
      // [ab] gives 1 and [a] gives 0, before the brackets add their own level.
      return set_items >= 2 ? set_height + 1 : set_height;
    }
  };

  // Opens a class at `open` (pos there) `depth` levels deep.
  bool open_class(const Flags& flags, int depth, std::size_t open,
                  std::vector<ClassLevel>& levels) {
    if (depth + 1 > NEST_LIMIT) return fail(open, NEST_EXCEEDED);
    pos = open + 1;
    ClassLevel level;
    level.open = open;
    skip_space(flags);
    if (peek_is('^')) {
      level.negated = true;
      ++pos;
    }
    skip_space(flags);
    // A ']' right after '[' or '[^' is a member, not the close, so []a] holds ']' and 'a'.
    if (peek_is(']')) {
      level.set.add(']', ']');
      level.set_items = 1;
      ++pos;
    } else if (peek_is('-')) {
      // A leading '-' is a member, and is read again for what follows it:
      // [--a] is [-] minus [a].
      level.set.add('-', '-');
      level.set_items = 1;
    }
    levels.push_back(std::move(level));
    return true;
  }

  // The class `level` stands for once its ']' is read, and its height.
  bool close_class(const Flags& flags, ClassLevel& level, CharClass& result,
                   int& height) {
    int h = level.operand_height();
    if (level.pending) {
      // The union read last is the right operand of the pending operator: [a-z--aeiou] is a-z
      // minus the vowels.
      apply(level.pending->second, level.pending->first, level.set);
      result = std::move(level.pending->second);
      h = std::max(level.pending_height, h) + 1;
    } else {
      result = std::move(level.set);
    }
    // Negation covers the whole result after the set operators, so [^a-z&&[aeiou]] excludes only
    // the vowels.
    if (level.negated) negate(result, flags);
    height = h + 1;
    if (height > NEST_LIMIT) return fail(level.open, NEST_EXCEEDED);
    return true;
  }

  // A bracketed class starting at `open` (pos there). Set operators bind
  // looser than union and associate to the left.
  bool parse_class(const Flags& flags, int depth, std::size_t open,
                   CharClass& result, int& height) {
    std::vector<ClassLevel> levels;
    if (!open_class(flags, depth, open, levels)) return false;
    for (;;) {
      ClassLevel& level = levels.back();
      skip_space(flags);
      if (at_end()) return fail(level.open, "unclosed character class");
      const char c = src[pos];
      if (c == ']') {
        ++pos;
        CharClass cls;
        int cls_height = 0;
        if (!close_class(flags, level, cls, cls_height)) return false;
        levels.pop_back();
        if (levels.empty()) {
          result = std::move(cls);
          height = cls_height;
          return true;
        }
        ClassLevel& outer = levels.back();
        // A closed nested class joins the enclosing union as one member, bringing its height with
        // it.
        outer.set.add(cls);
        ++outer.set_items;
        outer.set_height = std::max(outer.set_height, cls_height);
        continue;
      }
      // A doubled &, - or ~ is a set operator; a single one is read as a member by class_range.
      if ((c == '&' || c == '-' || c == '~') && peek_is(c, 1)) {
        const SetOp op = c == '&'   ? SetOp::Intersect
                         : c == '-' ? SetOp::Subtract
                                    : SetOp::SymmetricDifference;
        const int h = level.operand_height();
        // Left associativity: the pending left operand takes in the union read so far, then the
        // new operator replaces the old, so a--b&&c is (a--b)&&c.
        if (level.pending) {
          apply(level.pending->second, level.pending->first, level.set);
          level.pending->first = op;
          level.pending_height = std::max(level.pending_height, h) + 1;
        } else {
          level.pending.emplace(op, std::move(level.set));
          level.pending_height = h;
        }
        level.set = CharClass();
        level.set_items = 0;
        level.set_height = 0;
        pos += 2;
        continue;
      }
      CharClass item;
      if (c == '[' && !try_ascii_class(flags, item)) {
        // Open groups plus open class levels, so that both kinds of nesting share one limit.
        const int nested = depth + static_cast<int>(levels.size());
        if (!open_class(flags, nested, pos, levels)) return false;
        continue;
      }
      // When c is '[', item already holds the ASCII class read above.
      if (c != '[' && !class_range(flags, item)) return false;
      level.set.add(item);
      ++level.set_items;
    }
  }

  std::string_view src;
  // Property classes already case-folded in this pattern, unfolded and
  // folded; at most MAX_FOLDED_PROPERTIES of them.
  static constexpr std::size_t MAX_FOLDED_PROPERTIES = 32;
  std::vector<std::pair<CharClass, CharClass>> folded_properties;
  // Byte offset of the next unread character; every reader advances it.
  std::size_t pos = 0;
  std::optional<ParseError> error;
  // Group names seen so far, kept only for the duplicate check.
  std::vector<std::string> names;
};

}  // namespace

std::variant<Node, ParseError> parse(std::string_view pattern) {
  // A fresh Parser for each call, so no state such as names or cached folds carries over between
  // patterns.
  return Parser(pattern).run();
}

}  // namespace vurn::regex
