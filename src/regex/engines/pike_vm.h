// A PikeVM over a compiled program: a breadth-first simulation of the NFA that
// runs in time linear in the text (times the program size), with leftmost-
// first priority (alternatives in the order written, greedy repetitions as
// long and lazy ones as short as they can be), visiting each instruction at
// most once per text position. Steps over UTF-8 code points and evaluates
// every assertion exactly, Unicode word boundaries included, which RE2
// cannot do on text that is not ASCII. An invalid byte in the text is stepped
// over alone and matched by no class. A program with byte steps is run one
// byte at a time: a match may then begin or end inside a character, and a
// thread reading a multi-byte character waits, in its place of priority,
// until the character's end. The VM is immutable; each call uses its own
// scratch, so one VM serves many threads at once.
#ifndef VURN_REGEX_ENGINES_PIKE_VM_H_
#define VURN_REGEX_ENGINES_PIKE_VM_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "regex/engines/program.h"

namespace vurn::regex {

struct Span {
  std::size_t begin;
  std::size_t end;
};

// A sparse set of program counters in insertion (priority) order, each with
// the text position where its thread's match began. Threads in the middle
// of a multi-byte character (byte stepping only) sit in the list too, with
// the bytes they still have to read; they take no part in the set's
// membership. Each class step has at most one such thread, so twice the
// program size bounds the list.
struct ThreadList {
  std::vector<std::uint32_t> sparse;
  std::vector<std::uint32_t> dense;
  std::vector<std::size_t> start;
  std::vector<std::uint8_t> left;  // 0, or the bytes a waiting thread reads
  std::uint32_t count = 0;

  ThreadList(std::size_t n, std::size_t capacity)
      : sparse(n), dense(capacity), start(capacity), left(capacity) {}

  bool contains(std::uint32_t pc) const {
    const std::uint32_t i = sparse[pc];
    return i < count && dense[i] == pc && left[i] == 0;
  }
  void insert(std::uint32_t pc, std::size_t begin) {
    sparse[pc] = count;
    wait(pc, begin, 0);
  }
  void wait(std::uint32_t pc, std::size_t begin, std::size_t bytes) {
    dense[count] = pc;
    start[count] = begin;
    left[count] = static_cast<std::uint8_t>(bytes);
    ++count;
  }
};

class PikeVM {
 public:
  explicit PikeVM(Program program);
  ~PikeVM();

  // Per-call working memory, reusable across calls on one thread.
  struct Scratch {
    explicit Scratch(const Program& prog)
        : current(prog.insts.size(), capacity(prog)),
          next(prog.insts.size(), capacity(prog)) {
      stack.reserve(prog.insts.size());
    }
    static std::size_t capacity(const Program& prog) {
      return prog.insts.size() * (prog.has_bytes ? 2 : 1);
    }
    ThreadList current;
    ThreadList next;
    std::vector<std::uint32_t> stack;
  };
  std::unique_ptr<Scratch> make_scratch() const;

  // The leftmost-first match that begins at or after `from` (a code-point
  // boundary); the text before `from` still counts for assertions.
  std::optional<Span> find(std::string_view text, std::size_t from,
                           Scratch& scratch) const;
  std::optional<Span> find(std::string_view text, std::size_t from) const;

  // The leftmost-first match among those that begin exactly at `at` (a
  // code-point boundary): threads start there only.
  std::optional<Span> find_at(std::string_view text, std::size_t at,
                              Scratch& scratch) const;

  // True when the program matches anywhere in `text`.
  bool matches(std::string_view text) const;

  const Program& program() const { return prog; }

 private:
  template <bool kEarliest, bool kAnchored = false>
  std::optional<Span> run(std::string_view text, std::size_t from,
                          Scratch& scratch) const;

  Program prog;
};

// The code point at `pos` and its width; an invalid or truncated sequence
// is one byte wide with a code point above U+10FFFF.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text,
                                             std::size_t pos);

inline constexpr char32_t INVALID_CODE_POINT = 0x110000;

// A UTF-8 continuation byte (10xxxxxx): never the start of a character.
inline constexpr bool is_continuation_byte(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// `pos`, or the start of the character of valid UTF-8 it is inside of.
inline std::size_t character_start(std::string_view text, std::size_t pos) {
  for (int k = 0; k < 3 && pos > 0 && pos < text.size() &&
                  is_continuation_byte(static_cast<unsigned char>(text[pos]));
       ++k) {
    --pos;
  }
  return pos;
}

// `pos`, or the end of the character of valid UTF-8 it is inside of.
inline std::size_t character_end(std::string_view text, std::size_t pos) {
  for (int k = 0; k < 3 && pos < text.size() &&
                  is_continuation_byte(static_cast<unsigned char>(text[pos]));
       ++k) {
    ++pos;
  }
  return pos;
}

// Whether `look` holds at `pos` of a text of `size` bytes, between the code
// points `prev` and `next` (a value above U+10FFFF beyond an end of the text
// or for an invalid byte); `is_word` tells the Unicode word characters and
// is false above U+10FFFF. The one reading of the assertions for every
// engine that checks them on its own.
template <class IsWord>
bool look_holds(Look look, std::size_t pos, std::size_t size, char32_t prev,
                char32_t next, const IsWord& is_word) {
  const auto ascii_word = [&](char32_t c) { return c < 0x80 && is_word(c); };
  switch (look) {
    case Look::StartText:
      return pos == 0;
    case Look::EndText:
      return pos == size;
    case Look::StartLine:
      return pos == 0 || prev == '\n';
    case Look::EndLine:
      return pos == size || next == '\n';
    case Look::WordAscii:
      return ascii_word(prev) != ascii_word(next);
    case Look::NotWordAscii:
      return ascii_word(prev) == ascii_word(next);
    case Look::WordUnicode:
      return is_word(prev) != is_word(next);
    case Look::NotWordUnicode:
      return is_word(prev) == is_word(next);
  }
  return false;
}

// Pushes onto `stack` where the instruction at `pc` leads without reading a
// character, the preferred branch on top; `holds(look)` tells whether an
// assertion holds at the position. Steps that read, and Match, lead nowhere
// this way. The one reading of the program's empty moves for every engine
// that follows them.
template <class Holds>
void push_empty_moves(const Inst& inst, std::uint32_t pc, const Holds& holds,
                      std::vector<std::uint32_t>& stack) {
  switch (inst.op) {
    case Inst::Op::Jump:
      stack.push_back(inst.x);
      break;
    case Inst::Op::Split:
      stack.push_back(inst.y);
      stack.push_back(inst.x);
      break;
    case Inst::Op::Look:
      if (holds(inst.look)) stack.push_back(pc + 1);
      break;
    case Inst::Op::Class:
    case Inst::Op::Byte:
    case Inst::Op::Match:
      break;
  }
}

}  // namespace vurn::regex

#endif  // VURN_REGEX_ENGINES_PIKE_VM_H_
