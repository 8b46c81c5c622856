#include "regex/engines/end_anchored_search.h"

#include <algorithm>

#include "regex/engines/pike_vm.h"

namespace vurn::regex {

std::unique_ptr<EndAnchoredSearch> EndAnchoredSearch::build(
    const Node& node, const Program& program) {
  if (program.has_bytes) return nullptr;
  // Every match ends with the end-of-text assertion of the top level.
  if (node.kind != Node::Kind::Concat || node.subs.empty()) return nullptr;
  const Node& last = node.subs.back();
  if (last.kind != Node::Kind::Look || last.look != Look::EndText) {
    return nullptr;
  }
  const std::uint64_t bound = max_match_bytes(node);
  if (bound == UNBOUNDED) return nullptr;
  const std::vector<Inst>& insts = program.insts;
  for (const Inst& inst : insts) {
    if (inst.op == Inst::Op::Look && inst.look != Look::EndText) {
      return nullptr;
    }
  }
  std::unique_ptr<EndAnchoredSearch> out(new EndAnchoredSearch);
  out->prog = &program;
  out->max_bytes = bound;
  for (std::uint32_t pc = 0; pc < insts.size(); ++pc) {
    if (insts[pc].op == Inst::Op::Match) out->matches.push_back(pc);
  }
  out->reversed = reverse_empty_moves(program);
  return out;
}

std::optional<std::size_t> EndAnchoredSearch::start(std::string_view text,
                                                    bool any) const {
  // Every match starts within the last max_bytes of the text; the
  // characters there, as a forward reading of the whole text splits them
  // (a byte that is not a continuation always starts one, and none has
  // more than three continuations).
  std::size_t first = 0;
  if (text.size() > max_bytes) {
    first = text.size() - max_bytes;
    for (int k = 0;
         k < 3 && first > 0 &&
         is_continuation_byte(static_cast<unsigned char>(text[first]));
         ++k) {
      --first;
    }
  }
  std::vector<std::size_t> offsets;
  std::vector<char32_t> chars;
  for (std::size_t pos = first; pos < text.size();) {
    const auto [c, width] = decode_utf8(text, pos);
    offsets.push_back(pos);
    chars.push_back(c);
    pos += width;
  }

  const std::vector<Inst>& insts = prog->insts;
  std::vector<std::uint32_t> mark(insts.size(), 0);
  std::uint32_t generation = 0;
  std::vector<std::uint32_t> live(matches);
  std::vector<std::uint32_t> stack;
  // Adds to `live` every counter from which one of it is reached without
  // reading; the end-of-text assertion holds only at the end.
  const auto close = [&](bool at_end) {
    ++generation;
    stack.swap(live);
    live.clear();
    while (!stack.empty()) {
      const std::uint32_t pc = stack.back();
      stack.pop_back();
      if (mark[pc] == generation) continue;
      mark[pc] = generation;
      live.push_back(pc);
      for (std::uint32_t e = reversed.begin[pc]; e < reversed.begin[pc + 1];
           ++e) {
        const std::uint32_t source = reversed.from[e];
        // The one assertion is the end of the text.
        if (insts[source].op == Inst::Op::Look && !at_end) continue;
        stack.push_back(source);
      }
    }
  };
  close(true);
  std::optional<std::size_t> found;
  std::vector<std::uint32_t> before;
  std::size_t i = chars.size();
  for (;;) {
    if (mark[0] == generation) {
      found = i == chars.size() ? text.size() : offsets[i];
      if (any) return found;
    }
    if (live.empty() || i == 0) return found;
    --i;
    // One character back: the class steps that read it into a live counter.
    before.clear();
    for (const std::uint32_t pc : live) {
      if (pc == 0) continue;
      const Inst& step = insts[pc - 1];
      if (step.op == Inst::Op::Class &&
          prog->classes[step.x].contains(chars[i])) {
        before.push_back(pc - 1);
      }
    }
    live.swap(before);
    close(false);
  }
}

}  // namespace vurn::regex
