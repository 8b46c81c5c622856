// Fuzzes the pattern parser and both engines. Input: a pattern, a NUL byte,
// then a text. Property: wherever the RE2 lowering claims to be exact (no
// Unicode word boundary, or ASCII text), RE2 and the PikeVM agree on whether
// the pattern matches and on what removal leaves; the keyword form agrees
// with the PikeVM on yes/no for every text.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "regex/compiled_form.h"
#include "regex/pattern.h"
#include "regex/pike_vm.h"
#include "regex/re2_lowering.h"
#include "regex/removal.h"
#include "text/utf8.h"

namespace {

using namespace vurn::regex;

// Keeps each run fast: the PikeVM costs program size times text length.
constexpr std::size_t MAX_INSTS = 4000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "engines disagree: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  // Exact-size copies, so an over-read is caught by the address sanitizer.
  const std::string pattern(input.substr(0, split));
  const std::string text(split == std::string_view::npos
                             ? std::string_view()
                             : input.substr(split + 1));
  auto form = compile_form(pattern);
  auto* compiled = std::get_if<CompiledForm>(&form);
  if (compiled == nullptr || compiled->program.insts.size() > MAX_INSTS)
    return 0;
  if (!vurn::text::is_valid_utf8(text)) return 0;

  const PikeVM vm(compiled->program);
  const bool vm_says = vm.matches(text);
  const std::string vm_removed = remove_matches(
      text, [&](std::size_t from) { return vm.find(text, from); });
  check(vm_says == vm.find(text, 0).has_value(), "PikeVM search and find");

  const std::optional<std::string> lowered = to_re2(compiled->node);
  if (lowered) {
    const RE2 re(*lowered, re2_options(PATTERN_MAX_MEM));
    if (re.ok() && (!has_unicode_word_look(compiled->node) ||
                    vurn::text::is_ascii(text))) {
      check(RE2::PartialMatch(text, re) == vm_says, "search");
      check(remove_matches(re, text) == vm_removed, "removal");
    }
  }
  Node keyword;
  keyword.kind = Node::Kind::Alternate;
  for (const KeywordForm& f : keyword_forms(compiled->node)) {
    keyword.subs.push_back(keyword_node(f));
  }
  if (!has_unicode_word_look(keyword)) {
    if (std::optional<std::string> k = to_re2(keyword)) {
      const RE2 re(*k, re2_options(PATTERN_MAX_MEM));
      if (re.ok())
        check(RE2::PartialMatch(text, re) == vm_says, "keyword form");
    }
  }
  return 0;
}
