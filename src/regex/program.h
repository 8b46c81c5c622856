// The intermediate form compiled into a Thompson-NFA program for the PikeVM:
// class steps over code points, ordered splits (the first branch preferred),
// jumps and assertions. Compiling enforces the size limit of a compiled
// pattern (10,485,760 bytes, counted over the expanded program, so a{1000}
// costs a thousand steps). Immutable once built; safe to share.
#ifndef VURN_REGEX_PROGRAM_H_
#define VURN_REGEX_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "regex/ir.h"

namespace vurn::regex {

inline constexpr std::size_t SIZE_LIMIT = 10485760;

struct Inst {
  enum class Op : std::uint8_t { Class, Split, Jump, Look, Match };
  Op op = Op::Match;
  Look look = Look::StartText;  // Look: continue at pc + 1 when it holds
  std::uint32_t x = 0;          // Class: class index; Split: preferred; Jump
  std::uint32_t y = 0;          // Split: the other branch
};

struct Program {
  std::vector<Inst> insts;         // starts at 0
  std::vector<CharClass> classes;  // Class steps continue at pc + 1
};

// The bytes the compiled form of `node` takes by our accounting, saturating
// just above SIZE_LIMIT.
std::size_t compiled_size(const Node& node);

// The program, or the size-limit error message.
std::variant<Program, std::string> compile_program(const Node& node);

}  // namespace vurn::regex

#endif  // VURN_REGEX_PROGRAM_H_
