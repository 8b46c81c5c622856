/*
 * Builds and tears down Node trees without recursion, and computes the analyses the engines ask of
 * a parsed tree. The copy constructor walks the source with an explicit stack of (source, copy)
 * pairs kept in a WalkArena. The destructor climbs back up through parent pointers parked in each
 * node's max field. The analyses either fold results up the tree with fold_tree or search it with
 * any_node, so a deep tree costs heap space or tree space, never thread stack.
 */
#include "regex/syntax/ir.h"

#include <algorithm>

namespace vurn::regex {
namespace {

// Every field of `from` but its subs.
Node shallow_copy(const Node& from) {
  Node to;
  to.kind = from.kind;
  to.cls = from.cls;
  to.bytes = from.bytes;
  to.look = from.look;
  to.min = from.min;
  to.max = from.max;
  to.greedy = from.greedy;
  to.plus = from.plus;
  return to;
}

// While a tree is destroyed, each node on the path being emptied keeps its
// parent in `max`, which nothing reads again: the path is as deep as the
// tree, and held in the tree it costs neither stack nor an allocation that
// could fail in a destructor.
static_assert(sizeof(std::uintptr_t) <= sizeof(std::uint64_t));

void set_parent(Node& node, Node* parent) {
  node.max = reinterpret_cast<std::uintptr_t>(parent);
}

Node* parent_of(const Node& node) {
  return reinterpret_cast<Node*>(static_cast<std::uintptr_t>(node.max));
}

}  // namespace

// The root's own fields come first; each pending pair is then a source node with subs and its
// copy, which still has none. Leaves are finished by shallow_copy alone and never enter the stack.
Node::Node(const Node& other) : Node(shallow_copy(other)) {
  if (other.subs.empty()) return;
  WalkArena arena;
  std::pmr::vector<std::pair<const Node*, Node*>> pending(arena.resource());
  pending.emplace_back(&other, this);
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    // Reserved first: the copies' addresses stay put while pending.
    to->subs.reserve(from->subs.size());
    for (const Node& sub : from->subs) {
      to->subs.push_back(shallow_copy(sub));
      if (!sub.subs.empty()) pending.emplace_back(&sub, &to->subs.back());
    }
  }
}

Node& Node::operator=(const Node& other) {
  // The deep copy is built in full before *this is replaced, so a copy that throws leaves *this as
  // it was. The old tree is then freed by the non-recursive destructor.
  if (this != &other) *this = Node(other);
  return *this;
}

Node::~Node() {
  // Subs are destroyed from the last one, leaves first, so each node's own
  // destructor finds no subs left.
  Node* node = this;
  for (;;) {
    if (node->subs.empty()) {
      // Back at the root with nothing left below it.
      if (node == this) return;
      // The emptied node is still its parent's last sub, so the next pass pops it and its
      // destructor finds no subs.
      node = parent_of(*node);
      continue;
    }
    Node& last = node->subs.back();
    if (last.subs.empty()) {
      node->subs.pop_back();
      continue;
    }
    // For root → A → B (a leaf): A gets root as its parent and node becomes A, then B is popped. A
    // is now empty, so node climbs back to root, where A is popped and root returns.
    set_parent(last, node);
    node = &last;
  }
}

bool has_unicode_word_look(const Node& node) {
  return any_node(node, [](const Node& n) {
    return n.kind == Node::Kind::Look &&
           (n.look == Look::WordUnicode || n.look == Look::NotWordUnicode);
  });
}

bool can_match_empty(const Node& node) {
  // Results as bytes: std::vector<bool> offers no span.
  return fold_tree<std::uint8_t>(
             node,
             [](const Node& n,
                std::span<const std::uint8_t> subs) -> std::uint8_t {
               switch (n.kind) {
                 case Node::Kind::Empty:
                 case Node::Kind::Look:
                   return 1;
                 case Node::Kind::Class:
                   return 0;
                 case Node::Kind::Repeat:
                   // A repetition allowing zero copies matches empty whatever its body is;
                   // otherwise the body must, so (a?){2} can and a{2} cannot.
                   return n.min == 0 || subs[0] != 0;
                 case Node::Kind::Concat:
                   return std::all_of(subs.begin(), subs.end(),
                                      [](std::uint8_t e) { return e != 0; });
                 case Node::Kind::Alternate:
                   return std::any_of(subs.begin(), subs.end(),
                                      [](std::uint8_t e) { return e != 0; });
               }
               return 0;
             }) != 0;
}

bool has_empty_loop(const Node& node) {
  return any_node(node, [](const Node& n) {
    // Only unbounded loops count here: a bounded one such as (a?){3} stops after max passes.
    return n.kind == Node::Kind::Repeat && n.max == UNBOUNDED &&
           can_match_empty(n.subs[0]);
  });
}

std::uint64_t max_match_bytes(const Node& node) {
  return fold_tree<std::uint64_t>(
      node,
      [](const Node& n, std::span<const std::uint64_t> subs) -> std::uint64_t {
        switch (n.kind) {
          case Node::Kind::Empty:
          case Node::Kind::Look:
            return 0;
          case Node::Kind::Class: {
            // A byte class spans one byte, as does an empty set. Otherwise the width is the UTF-8
            // length of the last range's upper end, so 0x7FF gives 2 and 0x800 gives 3.
            if (n.bytes || n.cls.items().empty()) return 1;
            const char32_t top = n.cls.items().back().hi;
            return top < 0x80 ? 1 : top < 0x800 ? 2 : top < 0x10000 ? 3 : 4;
          }
          case Node::Kind::Repeat: {
            if (n.max == 0) return 0;
            const std::uint64_t one = subs[0];
            // A body spanning no bytes spans none however often it repeats, so (^)* gives 0 rather
            // than UNBOUNDED.
            if (one == 0) return 0;
            // UNBOUNDED doubles as the overflow result: 3 copies of a 5-byte body give 15, but any
            // count above UNBOUNDED / one saturates.
            if (n.max == UNBOUNDED || one == UNBOUNDED ||
                n.max > UNBOUNDED / one) {
              return UNBOUNDED;
            }
            return n.max * one;
          }
          case Node::Kind::Concat: {
            std::uint64_t total = 0;
            for (const std::uint64_t more : subs) {
              // This keeps a finite total strictly below UNBOUNDED, so a sum that would reach it
              // saturates instead of passing for unbounded.
              if (more == UNBOUNDED || total > UNBOUNDED - 1 - more) {
                return UNBOUNDED;
              }
              total += more;
            }
            return total;
          }
          case Node::Kind::Alternate: {
            std::uint64_t most = 0;
            for (const std::uint64_t one : subs) most = std::max(most, one);
            return most;
          }
        }
        return UNBOUNDED;
      });
}

std::optional<std::uint64_t> fixed_match_length(const Node& node) {
  using Length = std::optional<std::uint64_t>;
  // Lengths are capped far below overflow: no pattern source is that long.
  constexpr std::uint64_t CAP = std::uint64_t{1} << 40;
  return fold_tree<Length>(
      node, [](const Node& n, std::span<const Length> subs) -> Length {
        switch (n.kind) {
          case Node::Kind::Empty:
          case Node::Kind::Look:
            return 0;
          case Node::Kind::Class:
            if (n.bytes) return std::nullopt;
            return 1;
          case Node::Kind::Repeat: {
            const Length& one = subs[0];
            if (!one) return std::nullopt;
            // A zero-length body or a count of zero gives 0 whatever the counts are. Otherwise
            // only an exact count is fixed (a{3} gives 3), and products past CAP give nothing.
            if (*one == 0 || n.max == 0) return 0;
            if (n.min != n.max || n.max > CAP / *one) return std::nullopt;
            return n.max * *one;
          }
          case Node::Kind::Concat: {
            std::uint64_t total = 0;
            for (const Length& more : subs) {
              // Testing against CAP - total keeps total at or below CAP without overflowing.
              if (!more || *more > CAP - total) return std::nullopt;
              total += *more;
            }
            return total;
          }
          case Node::Kind::Alternate: {
            Length length;
            for (const Length& one : subs) {
              // Every branch must agree, with the first setting the length: a|b gives 1, while
              // a|bc gives nothing.
              if (!one || (length && *length != *one)) return std::nullopt;
              length = one;
            }
            return length;
          }
        }
        return std::nullopt;
      });
}

}  // namespace vurn::regex
