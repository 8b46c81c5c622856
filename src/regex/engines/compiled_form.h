// Front half of compiling a pattern, shared by Pattern and KeywordSet: parse
// the source, resolve it to the intermediate form, and build the PikeVM
// program, which also enforces the size limit. Plus the RE2 options every
// lowered pattern runs with. Pure functions; thread-safe.
#ifndef VURN_REGEX_ENGINES_COMPILED_FORM_H_
#define VURN_REGEX_ENGINES_COMPILED_FORM_H_

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "regex/engines/pattern.h"
#include "regex/engines/program.h"
#include "regex/syntax/ir.h"

namespace vurn::regex {

struct CompiledForm {
  Node node;
  Program program;
};

// The longest pattern source compiled at all. Parsing costs up to a few
// hundred bytes of memory per source byte, so longer sources are refused
// with the size-limit error before anything is built. The limit leaves room
// for a word list of tens of thousands of words written as one alternation;
// larger lists belong in the keyword list, one pattern each.
inline constexpr std::size_t MAX_SOURCE_BYTES = 512 * 1024;

// The form, or the error a pattern that does not compile reports; sources
// longer than MAX_SOURCE_BYTES get the size-limit error.
std::variant<CompiledForm, CompileError> compile_form(std::string_view source);

// The error of a pattern above the size limit.
CompileError size_limit_error();

// The error of a pattern that fits the size limit but would take its keyword
// set past the set's compile budget; the failure text names the keyword.
CompileError set_budget_error();

// The memory a program takes once built, in bytes.
std::size_t program_bytes(const Program& program);

// The intermediate form alone, or the same error compile_form() reports:
// the same checks without building the program, for callers that run the
// pattern some other way.
std::variant<Node, CompileError> parse_form(std::string_view source);

// RE2 with its defaults except: no error logging, our own memory budget.
RE2::Options re2_options(std::int64_t max_mem);

// RE2's memory budget for one lowered pattern (program and DFA cache).
inline constexpr std::int64_t PATTERN_MAX_MEM = 8 << 20;

// The largest compiled size (by our accounting) handed to RE2 at all.
// Beyond it RE2 spends seconds building a program of many megabytes; the
// PikeVM runs such a pattern alone.
inline constexpr std::size_t RE2_MAX_COMPILED_SIZE = 1 << 20;

}  // namespace vurn::regex

#endif  // VURN_REGEX_ENGINES_COMPILED_FORM_H_
