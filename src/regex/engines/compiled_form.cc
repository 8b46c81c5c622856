/*
 * Turns pattern source into its parsed form and program, and reports every failure as a
 * CompileError. parse_form refuses over-long sources, parses, then checks the estimated compiled
 * size before building anything. compile_form reuses those checks and only then builds the
 * program. Also measures a built program's memory and makes RE2's options.
 */
#include "regex/engines/compiled_form.h"

#include <string>
#include <utility>

#include "regex/syntax/parser.h"

namespace vurn::regex {

CompileError size_limit_error() {
  return CompileError{"compiled regex exceeds size limit of " +
                      std::to_string(SIZE_LIMIT) + " bytes"};
}

CompileError set_budget_error() {
  return CompileError{
      "the keyword set's compile budget is spent: this pattern and the "
      "patterns after it are not compiled"};
}

std::size_t program_bytes(const Program& program) {
  // Instructions, plus each class's fixed part and its ranges: e.g. 10 instructions and one class
  // of 3 ranges gives 10*sizeof(Inst) + sizeof(CharClass) + 3*sizeof(unicode::Range).
  std::size_t bytes = program.insts.size() * sizeof(Inst);
  for (const CharClass& cls : program.classes)
    bytes += sizeof(CharClass) + cls.items().size() * sizeof(unicode::Range);
  return bytes;
}

std::variant<Node, CompileError> parse_form(std::string_view source) {
  if (source.size() > MAX_SOURCE_BYTES) return size_limit_error();
  std::variant<Node, ParseError> parsed = parse(source);
  // The parser's offset and message are kept in the text, so the caller sees where parsing
  // stopped.
  if (auto* error = std::get_if<ParseError>(&parsed)) {
    return CompileError{"regex parse error at offset " +
                        std::to_string(error->offset) + ": " + error->message};
  }
  Node node = std::get<Node>(std::move(parsed));
  if (compiled_size(node) > SIZE_LIMIT) {
    // Refused before anything is built: this is the size-limit error.
    return CompileError{std::get<std::string>(compile_program(node))};
  }
  return node;
}

std::variant<CompiledForm, CompileError> compile_form(std::string_view source) {
  std::variant<Node, CompileError> parsed = parse_form(source);
  if (auto* error = std::get_if<CompileError>(&parsed))
    return std::move(*error);
  Node node = std::get<Node>(std::move(parsed));
  std::variant<Program, std::string> program = compile_program(node);
  // Building can still fail after parse_form passes; its message is passed on unchanged.
  if (auto* error = std::get_if<std::string>(&program)) {
    return CompileError{std::move(*error)};
  }
  return CompiledForm{std::move(node), std::get<Program>(std::move(program))};
}

RE2::Options re2_options(std::int64_t max_mem) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(max_mem);
  return options;
}

}  // namespace vurn::regex
