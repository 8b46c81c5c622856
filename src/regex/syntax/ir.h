// The intermediate form a pattern is parsed into: classes already resolved to
// code-point sets (case folding applied; under (?-u), \W \S \D are byte
// sets that also match single bytes above ASCII), anchors and word boundaries
// as assertions, counted repetitions, concatenation and alternation in the
// order written. Groups leave no trace: nothing reads captures. Both engines
// (the RE2 lowering and the PikeVM) start from this form. A plain value.
// Nothing here recurses over the tree: its copy, its destruction and every
// pass keep their stacks on the heap (or in the tree), so a tree of any
// depth costs a fixed amount of thread stack.
#ifndef VURN_REGEX_SYNTAX_IR_H_
#define VURN_REGEX_SYNTAX_IR_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "regex/syntax/char_class.h"

namespace vurn::regex {

enum class Look : std::uint8_t {
  StartText,       // \A, or ^ without m
  EndText,         // \z, or $ without m
  StartLine,       // ^ under m: start of text or after \n
  EndLine,         // $ under m: end of text or before \n
  WordAscii,       // \b under (?-u)
  NotWordAscii,    // \B under (?-u)
  WordUnicode,     // \b
  NotWordUnicode,  // \B
};

inline constexpr std::uint64_t UNBOUNDED = UINT64_MAX;

struct Node {
  enum class Kind : std::uint8_t {
    Empty,
    Class,
    Look,
    Repeat,
    Concat,
    Alternate
  };

  Kind kind = Kind::Empty;
  CharClass cls;                // Class: one code point of this set, or
  bool bytes = false;           //   with `bytes`, one byte of this set
  Look look = Look::StartText;  // Look
  std::uint64_t min = 0;        // Repeat: subs[0] at least min times,
  std::uint64_t max = 0;        //   at most max (or UNBOUNDED)
  bool greedy = true;           //   preferring more when greedy
  bool plus = false;            //   written x+ (not x{1,}): see program.h
  std::vector<Node> subs;       // Repeat (one), Concat, Alternate (in order)

  Node() = default;
  Node(const Node& other);
  Node(Node&& other) noexcept = default;
  Node& operator=(const Node& other);
  Node& operator=(Node&& other) noexcept = default;
  ~Node();
};

// Where a walk over a tree keeps its stacks: the first kilobyte in place
// (on the thread's stack), enough for most patterns, so that they cost no
// allocation; the rest on the heap, however deep the tree.
class WalkArena {
 public:
  WalkArena() = default;
  WalkArena(const WalkArena&) = delete;
  WalkArena& operator=(const WalkArena&) = delete;

  std::pmr::memory_resource* resource() { return &arena; }

 private:
  std::array<std::byte, 1024> buffer;
  std::pmr::monotonic_buffer_resource arena{buffer.data(), buffer.size()};
};

// Calls `combine(node, results)` for every node of the tree under `root`
// once it has been called for that node's subs, `results` holding what it
// returned for them in order, and returns what it returned for `root`.
template <class T, class Combine>
T fold_tree(const Node& root, Combine combine) {
  struct Frame {
    const Node* node;
    std::size_t next;  // the next sub to visit
    std::size_t base;  // where the subs' results start in `results`
  };
  if (root.subs.empty()) return combine(root, std::span<const T>());
  WalkArena arena;
  std::pmr::vector<Frame> stack(arena.resource());
  std::pmr::vector<T> results(arena.resource());
  stack.reserve(8);
  results.reserve(16);
  stack.push_back({&root, 0, 0});
  for (;;) {
    Frame& top = stack.back();
    if (top.next < top.node->subs.size()) {
      const Node& sub = top.node->subs[top.next++];
      if (sub.subs.empty()) {
        results.push_back(combine(sub, std::span<const T>()));
      } else {
        stack.push_back({&sub, 0, results.size()});
      }
      continue;
    }
    T value = combine(*top.node, std::span<const T>(results.data() + top.base,
                                                    results.size() - top.base));
    results.resize(top.base);
    stack.pop_back();
    if (stack.empty()) return value;
    results.push_back(std::move(value));
  }
}

// True when `test(node)` holds for some node of the tree under `root`.
template <class Test>
bool any_node(const Node& root, Test test) {
  if (root.subs.empty()) return test(root);
  WalkArena arena;
  std::pmr::vector<const Node*> pending(arena.resource());
  pending.push_back(&root);
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    if (test(*node)) return true;
    for (auto sub = node->subs.rbegin(); sub != node->subs.rend(); ++sub) {
      pending.push_back(&*sub);
    }
  }
  return false;
}

// True when the tree holds a Unicode word-boundary assertion, which RE2
// evaluates exactly only on ASCII text.
bool has_unicode_word_look(const Node& node);

// True when `node` can match the empty string.
bool can_match_empty(const Node& node);

// True when the tree holds an unbounded repetition whose body can match the
// empty string: where such a loop ends decides a match's extent, and RE2
// decides it by a different rule than the PikeVM.
bool has_empty_loop(const Node& node);

// The most UTF-8 bytes a match of `node` can span, or UNBOUNDED.
std::uint64_t max_match_bytes(const Node& node);

// The number of code points every match of `node` spans, when they all span
// the same; nothing otherwise (or when a byte class can match part of one).
std::optional<std::uint64_t> fixed_match_length(const Node& node);

}  // namespace vurn::regex

#endif  // VURN_REGEX_SYNTAX_IR_H_
