// A deliberately naive matcher for the pattern dialect's intermediate form,
// used to check the engines: depth-first backtracking over the tree in
// priority order (alternatives as written, greedy repetitions trying one
// more iteration first), exponential in the worst case and bounded by a
// step budget. It states the rule for loops whose body can match nothing
// directly: in x* and the loop of x{n,}, an iteration that consumes nothing
// is never taken; x+ is the same except that its first iteration may consume
// nothing, and is then followed only by leaving the loop. Bounded copies are
// plain sequences. Test
// and fuzz code only; single-threaded.
#ifndef VURN_TESTS_SUPPORT_REGEX_ORACLE_H_
#define VURN_TESTS_SUPPORT_REGEX_ORACLE_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "regex/engines/pike_vm.h"
#include "regex/syntax/ir.h"
#include "regex/syntax/unicode_properties.h"

namespace vurn::regex::testing {

class RegexOracle {
 public:
  // Matches begin and end where characters do, also in a pattern with
  // byte classes, which step through the inside of characters.
  RegexOracle(const Node& pattern, std::string_view subject,
              std::size_t budget = 200000)
      : root(pattern), text(subject), steps_left(budget) {}

  // The leftmost-first match beginning at or after `from`. Check
  // exhausted() before trusting an absent answer.
  std::optional<Span> find(std::size_t from) {
    for (std::size_t start = from; start <= text.size(); ++start) {
      if (!starts_character(start)) continue;
      std::optional<std::size_t> end;
      m(root, start, [&](std::size_t p) {
        if (!starts_character(p)) return false;
        end = p;
        return true;
      });
      if (exhausted()) return std::nullopt;
      if (end) return Span{start, *end};
    }
    return std::nullopt;
  }

  bool exhausted() const { return steps_left == 0; }

 private:
  using Cont = std::function<bool(std::size_t)>;

  bool starts_character(std::size_t pos) const {
    return pos == 0 || pos >= text.size() ||
           (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
  }

  // The character ending at `pos`, if a whole one does.
  std::optional<char32_t> before(std::size_t pos) const {
    for (std::size_t width = 1; width <= 4 && width <= pos; ++width) {
      auto [c, w] = decode_utf8(text, pos - width);
      if (c != INVALID_CODE_POINT && w == width) return c;
    }
    return std::nullopt;
  }

  std::optional<char32_t> after(std::size_t pos) const {
    if (pos >= text.size()) return std::nullopt;
    auto [c, w] = decode_utf8(text, pos);
    if (c == INVALID_CODE_POINT) return std::nullopt;
    return c;
  }

  static bool word(std::optional<char32_t> c, bool ascii) {
    return c && (!ascii || *c < 0x80) && is_word_char(*c);
  }

  bool holds(Look look, std::size_t pos) const {
    const auto prev = before(pos);
    const auto next = after(pos);
    switch (look) {
      case Look::StartText:
        return pos == 0;
      case Look::EndText:
        return pos == text.size();
      case Look::StartLine:
        return pos == 0 || text[pos - 1] == '\n';
      case Look::EndLine:
        return pos == text.size() || text[pos] == '\n';
      case Look::WordAscii:
        return word(prev, true) != word(next, true);
      case Look::NotWordAscii:
        return word(prev, true) == word(next, true);
      case Look::WordUnicode:
        return word(prev, false) != word(next, false);
      case Look::NotWordUnicode:
        return word(prev, false) == word(next, false);
    }
    return false;
  }

  // Tries `node` at `pos`, calling `k` with each end position in priority
  // order until it accepts one.
  bool m(const Node& node, std::size_t pos, const Cont& k) {
    if (steps_left == 0) return false;
    --steps_left;
    switch (node.kind) {
      case Node::Kind::Empty:
        return k(pos);
      case Node::Kind::Class:
        if (pos >= text.size()) return false;
        if (node.bytes) {
          return node.cls.contains(static_cast<unsigned char>(text[pos])) &&
                 k(pos + 1);
        } else {
          auto [c, w] = decode_utf8(text, pos);
          return c != INVALID_CODE_POINT && node.cls.contains(c) && k(pos + w);
        }
      case Node::Kind::Look:
        return holds(node.look, pos) && k(pos);
      case Node::Kind::Concat:
        return concat(node, 0, pos, k);
      case Node::Kind::Alternate:
        for (const Node& sub : node.subs) {
          if (m(sub, pos, k)) return true;
        }
        return false;
      case Node::Kind::Repeat:
        return repeat(node, 0, pos, k);
    }
    return false;
  }

  bool concat(const Node& node, std::size_t i, std::size_t pos, const Cont& k) {
    if (i == node.subs.size()) return k(pos);
    return m(node.subs[i], pos,
             [&](std::size_t p) { return concat(node, i + 1, p, k); });
  }

  // Iteration `done` + 1 of `node` at `pos`.
  bool repeat(const Node& node, std::uint64_t done, std::size_t pos,
              const Cont& k) {
    const Node& body = node.subs[0];
    if (done < node.min && !(node.plus && done > 0)) {
      return m(body, pos, [&](std::size_t p) {
        if (node.plus) return plus_rest(node, pos, p, true, k);
        return repeat(node, done + 1, p, k);
      });
    }
    if (node.max != UNBOUNDED) {
      if (done == node.max) return k(pos);
      auto more = [&] {
        return m(body, pos,
                 [&](std::size_t p) { return repeat(node, done + 1, p, k); });
      };
      return node.greedy ? (more() || k(pos)) : (k(pos) || more());
    }
    // The loop of x* or x{n,}: an iteration must consume something.
    auto more = [&] {
      return m(body, pos, [&](std::size_t p) {
        return p != pos && repeat(node, done + 1, p, k);
      });
    };
    return node.greedy ? (more() || k(pos)) : (k(pos) || more());
  }

  // After an iteration of x+ from `from` to `pos`. Only the first may
  // consume nothing, and then only leaving remains; a later one that
  // consumes nothing is never taken, as in x*.
  bool plus_rest(const Node& node, std::size_t from, std::size_t pos,
                 bool first, const Cont& k) {
    if (pos == from && !first) return false;
    auto more = [&] {
      return pos != from && m(node.subs[0], pos, [&](std::size_t p) {
               return plus_rest(node, pos, p, false, k);
             });
    };
    return node.greedy ? (more() || k(pos)) : (k(pos) || more());
  }

  const Node& root;
  std::string_view text;
  std::size_t steps_left;
};

}  // namespace vurn::regex::testing

#endif  // VURN_TESTS_SUPPORT_REGEX_ORACLE_H_
