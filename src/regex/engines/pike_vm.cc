/*
 * Implements the PikeVM declared in pike_vm.h: strict UTF-8 decoding and one run loop shared by
 * find, find_at and matches. run alternates two thread lists from the scratch. At each character
 * start, until a match is found, it seeds a thread at instruction 0, follows empty moves through
 * push_empty_moves with assertions judged by look_holds, and steps Class and Byte threads into the
 * next list. The kEarliest flag returns at the first Match reached; kAnchored starts threads only
 * at `from`.
 */
#include "regex/engines/pike_vm.h"

#include <vector>

#include "regex/syntax/unicode_properties.h"

namespace vurn::regex {
namespace {

constexpr char32_t NONE = 0xFFFFFFFF;  // no character: an edge of the text

// The bound keeps values above MAX_CODE_POINT, such as NONE and INVALID_CODE_POINT, out of
// is_word_char, so they are never word characters.
bool unicode_word(char32_t c) { return c <= MAX_CODE_POINT && is_word_char(c); }

// The code point that ends right before `pos`.
char32_t decode_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return NONE;
  std::size_t start = pos - 1;
  // Walks back over at most three continuation bytes. For example, pos 3 after "\xE2\x82\xAC"
  // moves start from 2 to 0, the lead byte.
  while (start > 0 && pos - start < 4 &&
         is_continuation_byte(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  auto [c, width] = decode_utf8(text, start);
  // Only a character ending exactly at `pos` counts; inside a character, or after an invalid byte,
  // the left side reads as invalid.
  if (start + width == pos) return c;
  return INVALID_CODE_POINT;
}

// A position with the code points on each side, NONE at an edge of the text, as look_holds takes
// them.
struct Context {
  std::size_t pos;
  std::size_t size;
  char32_t prev;
  char32_t next;
};

bool holds(Look look, const Context& ctx) {
  return look_holds(look, ctx.pos, ctx.size, ctx.prev, ctx.next, unicode_word);
}

}  // namespace

std::pair<char32_t, std::size_t> decode_utf8(std::string_view text,
                                             std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t width = 0;
  char32_t c = 0;
  char32_t min = 0;
  // Lead bytes 0xC0, 0xC1 and above 0xF4 fall to the invalid case below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {INVALID_CODE_POINT, 1};
  }
  if (pos + width > text.size()) return {INVALID_CODE_POINT, 1};
  for (std::size_t k = 1; k < width; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if ((b & 0xC0) != 0x80) return {INVALID_CODE_POINT, 1};
    c = (c << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are rejected too.
  if (c < min || c > MAX_CODE_POINT || (c >= 0xD800 && c <= 0xDFFF)) {
    return {INVALID_CODE_POINT, 1};
  }
  return {c, width};
}

PikeVM::PikeVM(Program program) : prog(std::move(program)) {}
PikeVM::~PikeVM() = default;

std::unique_ptr<PikeVM::Scratch> PikeVM::make_scratch() const {
  return std::make_unique<Scratch>(prog);
}

std::optional<Span> PikeVM::find(std::string_view text, std::size_t from,
                                 Scratch& scratch) const {
  return run<false>(text, from, scratch);
}

std::optional<Span> PikeVM::find(std::string_view text,
                                 std::size_t from) const {
  // Allocates a fresh Scratch on every call; the other overload reuses one.
  Scratch scratch(prog);
  return run<false>(text, from, scratch);
}

std::optional<Span> PikeVM::find_at(std::string_view text, std::size_t at,
                                    Scratch& scratch) const {
  return run<false, true>(text, at, scratch);
}

bool PikeVM::matches(std::string_view text) const {
  Scratch scratch(prog);
  return run<true>(text, 0, scratch).has_value();
}

template <bool kEarliest, bool kAnchored>
std::optional<Span> PikeVM::run(std::string_view text, std::size_t from,
                                Scratch& scratch) const {
  ThreadList* current = &scratch.current;
  ThreadList* next = &scratch.next;
  std::vector<std::uint32_t>& stack = scratch.stack;
  current->count = 0;

  // Adds the thread at `pc` and everything reachable from it without
  // consuming a character, in priority order.
  auto add = [&](ThreadList& list, std::uint32_t pc, std::size_t begin,
                 const Context& ctx) {
    stack.clear();
    stack.push_back(pc);
    while (!stack.empty()) {
      const std::uint32_t at = stack.back();
      stack.pop_back();
      // A pc already present was reached first by a higher-priority path at this position.
      // Skipping it keeps leftmost-first order and bounds the work per position.
      if (list.contains(at)) continue;
      list.insert(at, begin);
      push_empty_moves(
          prog.insts[at], at, [&](Look look) { return holds(look, ctx); },
          stack);
    }
  };

  std::optional<Span> matched;
  std::size_t pos = from;
  // The character before `from` is decoded so that assertions at `from` see it.
  Context ctx{pos, text.size(), decode_before(text, pos), NONE};
  std::size_t width = 0;
  if (pos < text.size()) std::tie(ctx.next, width) = decode_utf8(text, pos);
  // Matches begin and end where characters do. A program that reads single
  // bytes steps through the inside of characters too: there no match
  // begins or ends.
  std::size_t character_at = pos;
  for (;;) {
    const bool at_character = pos == character_at;
    // character_at is the next character boundary. In byte mode, positions between it and `pos`
    // get no new thread and no match.
    if (at_character) character_at = pos + width;
    // Once a match is found, no new threads start, since any later start loses to it.
    if (!matched && at_character && (!kAnchored || pos == from)) {
      add(*current, 0, pos, ctx);
    }
    // Nothing is alive and nothing more can start, so the result is final.
    if (current->count == 0 && (matched || kAnchored)) break;
    next->count = 0;
    Context after{pos + (prog.has_bytes ? 1 : width), text.size(), ctx.next,
                  NONE};
    if (prog.has_bytes && after.pos <= text.size()) {
      // In byte mode `after.pos` may fall inside a character, so its left side is decoded afresh
      // instead of taken from ctx.next.
      after.prev = decode_before(text, after.pos);
    }
    std::size_t after_width = 0;
    if (after.pos < text.size()) {
      std::tie(after.next, after_width) = decode_utf8(text, after.pos);
    }
    // A thread with `bytes` more to read from here on goes on after them:
    // at the next step if that is where they end, else it waits.
    auto advance = [&](std::uint32_t pc, std::size_t begin, std::size_t bytes) {
      // Byte mode example: a Class step on "é" (two bytes) gives after.pos = pos + 1. Since 2 ≠ 1,
      // the thread waits with one byte left and moves to pc + 1 at the next step.
      if (pos + bytes == after.pos) {
        add(*next, pc + 1, begin, after);
      } else {
        next->wait(pc, begin, bytes - 1);
      }
    };
    for (std::uint32_t i = 0; i < current->count; ++i) {
      const std::uint32_t pc = current->dense[i];
      if (current->left[i] != 0) {
        advance(pc, current->start[i], current->left[i]);
        continue;
      }
      const Inst& inst = prog.insts[pc];
      if (inst.op == Inst::Op::Match) {
        if (!at_character) continue;
        matched = Span{current->start[i], pos};
        if (kEarliest) return matched;
        // Dropping the rest of `current` discards lower-priority threads; `next` holds only
        // higher-priority ones.
        break;  // threads of lower priority lose to this match
      }
      if (pos >= text.size()) continue;
      if (inst.op == Inst::Op::Class &&
          prog.classes[inst.x].contains(ctx.next)) {
        advance(pc, current->start[i], width);
      } else if (inst.op == Inst::Op::Byte &&
                 prog.classes[inst.x].contains(
                     static_cast<unsigned char>(text[pos]))) {
        advance(pc, current->start[i], 1);
      }
    }
    // The loop breaks only after the last position has been processed, so a Match at the end of
    // the text is still seen.
    if (pos >= text.size()) break;
    std::swap(current, next);
    pos = after.pos;
    ctx = after;
    width = after_width;
  }
  return matched;
}

}  // namespace vurn::regex
