/*
 * Answers structural questions about a parsed pattern tree by plain recursion over `subs`: whether
 * it holds a Unicode word assertion, whether it can match the empty string, whether an unbounded
 * loop has an empty-matching body, the most UTF-8 bytes a match can span, and the one code-point
 * length every match shares. The functions keep no state; has_empty_loop builds on
 * can_match_empty, and the two length walks saturate or give up rather than overflow.
 */
#include "regex/ir.h"

#include <algorithm>

namespace vurn::regex {

bool has_unicode_word_look(const Node& node) {
  if (node.kind == Node::Kind::Look) {
    return node.look == Look::WordUnicode || node.look == Look::NotWordUnicode;
  }
  for (const Node& sub : node.subs) {
    if (has_unicode_word_look(sub)) return true;
  }
  return false;
}

bool can_match_empty(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Empty:
    case Node::Kind::Look:
      return true;
    case Node::Kind::Class:
      return false;
    case Node::Kind::Repeat:
      // Zero copies allowed means empty; otherwise one empty copy is enough, so `(?:a?){3}` can
      // match empty.
      return node.min == 0 || can_match_empty(node.subs[0]);
    case Node::Kind::Concat:
      for (const Node& sub : node.subs) {
        if (!can_match_empty(sub)) return false;
      }
      return true;
    case Node::Kind::Alternate:
      for (const Node& sub : node.subs) {
        if (can_match_empty(sub)) return true;
      }
      return false;
  }
  return false;
}

bool has_empty_loop(const Node& node) {
  // Only an unbounded loop counts: `(?:a*)*` is flagged, `(?:a*){0,5}` is not.
  if (node.kind == Node::Kind::Repeat && node.max == UNBOUNDED &&
      can_match_empty(node.subs[0])) {
    return true;
  }
  for (const Node& sub : node.subs) {
    if (has_empty_loop(sub)) return true;
  }
  return false;
}

std::uint64_t max_match_bytes(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Empty:
    case Node::Kind::Look:
      return 0;
    case Node::Kind::Class: {
      // A byte class, and a class with no ranges, is counted as one byte; otherwise the last
      // range's upper end sets the UTF-8 width, e.g. a class ending at U+044F gives 2.
      if (node.bytes || node.cls.items().empty()) return 1;
      const char32_t top = node.cls.items().back().hi;
      return top < 0x80 ? 1 : top < 0x800 ? 2 : top < 0x10000 ? 3 : 4;
    }
    case Node::Kind::Repeat: {
      if (node.max == 0) return 0;
      const std::uint64_t one = max_match_bytes(node.subs[0]);
      // A body that spans no bytes spans none however often it repeats, which also keeps the
      // division below from dividing by zero.
      if (one == 0) return 0;
      // Saturates instead of overflowing: max 1000 with a 2-byte body gives 2000, while any
      // product past UINT64_MAX becomes UNBOUNDED.
      if (node.max == UNBOUNDED || one == UNBOUNDED ||
          node.max > UNBOUNDED / one) {
        return UNBOUNDED;
      }
      return node.max * one;
    }
    case Node::Kind::Concat: {
      std::uint64_t total = 0;
      for (const Node& sub : node.subs) {
        const std::uint64_t more = max_match_bytes(sub);
        // The `- 1` keeps a finite total strictly below UNBOUNDED, so a sum can never be mistaken
        // for the marker.
        if (more == UNBOUNDED || total > UNBOUNDED - 1 - more) return UNBOUNDED;
        total += more;
      }
      return total;
    }
    case Node::Kind::Alternate: {
      std::uint64_t most = 0;
      for (const Node& sub : node.subs) {
        most = std::max(most, max_match_bytes(sub));
      }
      return most;
    }
  }
  return UNBOUNDED;
}

std::optional<std::uint64_t> fixed_match_length(const Node& node) {
  // Lengths are capped far below overflow: no pattern source is that long.
  constexpr std::uint64_t CAP = std::uint64_t{1} << 40;
  switch (node.kind) {
    case Node::Kind::Empty:
    case Node::Kind::Look:
      return 0;
    case Node::Kind::Class:
      if (node.bytes) return std::nullopt;
      return 1;
    case Node::Kind::Repeat: {
      const std::optional<std::uint64_t> one = fixed_match_length(node.subs[0]);
      if (!one) return std::nullopt;
      // A zero-length body, or a repeat allowed no copies, has length 0 even when min and max
      // differ.
      if (*one == 0 || node.max == 0) return 0;
      // Differing min and max give different lengths, e.g. `a{2,3}` spans 2 or 3 code points;
      // `a{3}` gives 3.
      if (node.min != node.max || node.max > CAP / *one) return std::nullopt;
      return node.max * *one;
    }
    case Node::Kind::Concat: {
      std::uint64_t total = 0;
      for (const Node& sub : node.subs) {
        const std::optional<std::uint64_t> more = fixed_match_length(sub);
        // A total that would pass CAP is treated as having no fixed length.
        if (!more || *more > CAP - total) return std::nullopt;
        total += *more;
      }
      return total;
    }
    case Node::Kind::Alternate: {
      std::optional<std::uint64_t> length;
      for (const Node& sub : node.subs) {
        const std::optional<std::uint64_t> one = fixed_match_length(sub);
        // Branches of differing length, such as `ab|c`, give nothing; an alternation with no
        // branches also gives nothing, since `length` is never set.
        if (!one || (length && *length != *one)) return std::nullopt;
        length = one;
      }
      return length;
    }
  }
  return std::nullopt;
}

}  // namespace vurn::regex
