// The intermediate form compiled into a Thompson-NFA program for the PikeVM:
// class steps over code points (or single bytes, for the byte classes of
// (?-u)), ordered splits (the first branch preferred), jumps and assertions.
// Compiling enforces the size limit of a compiled pattern (10,485,760 bytes,
// counted over the expanded program, so a{1000} costs a thousand steps).
//
// Repetitions: x{n} is n copies; x{n,m} adds m-n optional copies, skipping
// one skips the rest; x* and x{n,} end in a loop that enters through a
// split before the body (L: split(body, out); body; jump L); x+ is the body
// followed by a split back into it. The PikeVM visits each instruction once
// per position, so a loop iteration that matches nothing arrives at a split
// already visited and dies: in x* such an iteration is never taken and the
// body's next alternative is tried instead ((?:|b)* takes the b); the same
// holds in x+, except that its first iteration may be empty, and then only
// leaving the loop remains.
// Immutable once built; safe to share.
#ifndef VURN_REGEX_ENGINES_PROGRAM_H_
#define VURN_REGEX_ENGINES_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "regex/syntax/ir.h"

namespace vurn::regex {

inline constexpr std::size_t SIZE_LIMIT = 10485760;

struct Inst {
  enum class Op : std::uint8_t { Class, Byte, Split, Jump, Look, Match };
  Op op = Op::Match;
  Look look = Look::StartText;  // Look: continue at pc + 1 when it holds
  std::uint32_t x = 0;  // Class, Byte: class index; Split: preferred; Jump
  std::uint32_t y = 0;  // Split: the other branch
};

struct Program {
  std::vector<Inst> insts;         // starts at 0
  std::vector<CharClass> classes;  // Class and Byte steps continue at pc + 1
  bool has_bytes = false;          // some step reads a single byte
};

// The program's moves that read nothing (Jump, Split, Look), reversed and
// grouped by target: where each counter is reached from without reading,
// for the engines that read a text backwards.
struct ReversedEmptyMoves {
  std::vector<std::uint32_t> begin;  // per counter, its first entry in `from`
  std::vector<std::uint32_t> from;   // the counters they are reached from
};
ReversedEmptyMoves reverse_empty_moves(const Program& prog);

// The bytes the compiled form of `node` takes by our accounting, saturating
// just above SIZE_LIMIT.
std::size_t compiled_size(const Node& node);

// The program, or the size-limit error message.
std::variant<Program, std::string> compile_program(const Node& node);

}  // namespace vurn::regex

#endif  // VURN_REGEX_ENGINES_PROGRAM_H_
