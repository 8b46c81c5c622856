/*
 * Lowers a parsed Node tree into a flat Program of instructions that ends in Match.
 * compile_program first prices the tree with compiled_size, which saturates instead of wrapping,
 * and rejects it above SIZE_LIMIT before any instruction is built. Compiler then appends
 * instructions in tree order through emit and stores each distinct CharClass once. It fills in
 * split and jump targets afterwards, once here() shows where the following code starts.
 */
#include "regex/program.h"

#include <algorithm>
#include <unordered_map>

namespace vurn::regex {
namespace {

constexpr std::size_t INST_COST = 16;
constexpr std::size_t RANGE_COST = 8;
// One past SIZE_LIMIT: every cost is clamped here, so a saturated total still compares as over the
// limit and never wraps.
constexpr std::size_t OVER = SIZE_LIMIT + 1;

std::size_t add_sat(std::size_t a, std::size_t b) {
  return std::min(OVER, a + b);
}

// Zero returns before the division; a count of OVER or more, or a product that would pass OVER,
// gives OVER without multiplying, while 40 times 1000 gives 40000.
std::size_t mul_sat(std::size_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  if (b >= OVER || a > OVER / b) return OVER;
  return std::min(OVER, static_cast<std::size_t>(a * b));
}

class Compiler {
 public:
  explicit Compiler(Program& out) : prog(out) {}

  void compile(const Node& node) {
    switch (node.kind) {
      case Node::Kind::Empty:
        return;
      case Node::Kind::Class: {
        const Inst::Op op = node.bytes ? Inst::Op::Byte : Inst::Op::Class;
        if (node.bytes) prog.has_bytes = true;
        emit({op, Look::StartText, class_index(node.cls), 0});
        return;
      }
      case Node::Kind::Look:
        emit({Inst::Op::Look, node.look, 0, 0});
        return;
      case Node::Kind::Concat:
        for (const Node& sub : node.subs) compile(sub);
        return;
      // Each alternative but the last gets a Split preferring it and a Jump past the whole group;
      // for a|b|c this is 0 Split(1,3), 1 a, 2 Jump, 3 Split(4,6), 4 b, 5 Jump, 6 c, and both
      // jumps then target 7.
      case Node::Kind::Alternate: {
        std::vector<std::uint32_t> exits;
        for (std::size_t k = 0; k < node.subs.size(); ++k) {
          if (k + 1 < node.subs.size()) {
            const std::uint32_t split =
                emit({Inst::Op::Split, Look::StartText, 0, 0});
            prog.insts[split].x = here();
            compile(node.subs[k]);
            exits.push_back(emit({Inst::Op::Jump, Look::StartText, 0, 0}));
            prog.insts[split].y = here();
          } else {
            compile(node.subs[k]);
          }
        }
        for (std::uint32_t e : exits) prog.insts[e].x = here();
        return;
      }
      case Node::Kind::Repeat:
        compile_repeat(node);
        return;
    }
  }

 private:
  std::uint32_t here() const {
    return static_cast<std::uint32_t>(prog.insts.size());
  }

  std::uint32_t emit(Inst inst) {
    prog.insts.push_back(inst);
    return here() - 1;
  }

  // Keyed by address: a repeat compiles the same sub-node many times, so a{5} emits five Class
  // steps that share one stored class.
  std::uint32_t class_index(const CharClass& cls) {
    auto [it, inserted] = classes.try_emplace(&cls, 0);
    if (inserted) {
      it->second = static_cast<std::uint32_t>(prog.classes.size());
      prog.classes.push_back(cls);
    }
    return it->second;
  }

  // A split whose branches patch() fills in once both targets are known.
  std::uint32_t split() {
    return emit({Inst::Op::Split, Look::StartText, 0, 0});
  }

  // Greedy makes the body the preferred branch; lazy makes the exit preferred.
  void patch(std::uint32_t at, bool greedy, std::uint32_t body,
             std::uint32_t out) {
    prog.insts[at].x = greedy ? body : out;
    prog.insts[at].y = greedy ? out : body;
  }

  void compile_repeat(const Node& node) {
    const Node& sub = node.subs[0];
    // A body that compiles to nothing matches the same with any count.
    if (compiled_size(sub) == 0) return;
    if (node.max == UNBOUNDED && node.plus) {
      const std::uint32_t body = here();
      compile(sub);
      const std::uint32_t loop = split();
      patch(loop, node.greedy, body, here());
      return;
    }
    // For a{2,}: 0 a, 1 a, 2 Split, 3 a, 4 Jump back to 2, and the split's exit is 5.
    if (node.max == UNBOUNDED) {
      for (std::uint64_t k = 0; k < node.min; ++k) compile(sub);
      const std::uint32_t loop = split();
      compile(sub);
      emit({Inst::Op::Jump, Look::StartText, loop, 0});
      patch(loop, node.greedy, loop + 1, here());
      return;
    }
    for (std::uint64_t k = 0; k < node.min; ++k) compile(sub);
    // Optional copies: skipping one skips all that follow.
    std::vector<std::uint32_t> splits;
    // For a{1,3}: 0 a, 1 Split, 2 a, 3 Split, 4 a, and both splits exit to 5.
    for (std::uint64_t k = node.min; k < node.max; ++k) {
      splits.push_back(split());
      compile(sub);
    }
    for (std::uint32_t s : splits) patch(s, node.greedy, s + 1, here());
  }

  Program& prog;
  std::unordered_map<const CharClass*, std::uint32_t> classes;
};

}  // namespace

// Prices each node the way compile expands it; a repeat costs its body plus one instruction per
// copy, counting max copies, or min + 1 when unbounded, and at least one, so a{1000} over a
// one-range class costs (24 + 16) × 1000 = 40000.
std::size_t compiled_size(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Empty:
      return 0;
    case Node::Kind::Class:
      return INST_COST + RANGE_COST * node.cls.items().size();
    case Node::Kind::Look:
      return INST_COST;
    case Node::Kind::Concat:
    case Node::Kind::Alternate: {
      std::size_t total = 0;
      for (const Node& sub : node.subs)
        total = add_sat(total, compiled_size(sub));
      if (node.kind == Node::Kind::Alternate) {
        // Each alternative but the last also adds a Split and a Jump.
        total = add_sat(total, 2 * INST_COST * (node.subs.size() - 1));
      }
      return total;
    }
    case Node::Kind::Repeat: {
      const std::size_t body = compiled_size(node.subs[0]);
      if (body == 0) return 0;
      const std::uint64_t copies = node.max == UNBOUNDED
                                       ? node.min + 1
                                       : std::max<std::uint64_t>(node.max, 1);
      return mul_sat(add_sat(body, INST_COST), copies);
    }
  }
  return 0;
}

std::variant<Program, std::string> compile_program(const Node& node) {
  // Checked before building, so an over-limit tree is never expanded into instructions.
  if (compiled_size(node) > SIZE_LIMIT) {
    return std::string("compiled regex exceeds size limit of 10485760 bytes");
  }
  Program prog;
  Compiler(prog).compile(node);
  prog.insts.push_back({Inst::Op::Match, Look::StartText, 0, 0});
  return prog;
}

}  // namespace vurn::regex
