#include "regex/engines/program.h"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace vurn::regex {
namespace {

constexpr std::size_t INST_COST = 16;
constexpr std::size_t RANGE_COST = 8;
constexpr std::size_t OVER = SIZE_LIMIT + 1;

std::size_t add_sat(std::size_t a, std::size_t b) {
  return std::min(OVER, a + b);
}

std::size_t mul_sat(std::size_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  if (b >= OVER || a > OVER / b) return OVER;
  return std::min(OVER, static_cast<std::size_t>(a * b));
}

// The size of `n` given the sizes of its subs.
std::size_t size_of(const Node& n, std::span<const std::size_t> subs) {
  switch (n.kind) {
    case Node::Kind::Empty:
      return 0;
    case Node::Kind::Class:
      return INST_COST + RANGE_COST * n.cls.items().size();
    case Node::Kind::Look:
      return INST_COST;
    case Node::Kind::Concat:
    case Node::Kind::Alternate: {
      std::size_t total = 0;
      for (const std::size_t sub : subs) total = add_sat(total, sub);
      if (n.kind == Node::Kind::Alternate) {
        total = add_sat(total, 2 * INST_COST * (n.subs.size() - 1));
      }
      return total;
    }
    case Node::Kind::Repeat: {
      const std::size_t body = subs[0];
      if (body == 0) return 0;
      const std::uint64_t copies =
          n.max == UNBOUNDED ? n.min + 1 : std::max<std::uint64_t>(n.max, 1);
      return mul_sat(add_sat(body, INST_COST), copies);
    }
  }
  return 0;
}

// Compiles a tree with its own stack of the nodes being compiled: a
// frame per node whose subs are not all compiled yet.
class Compiler {
 public:
  explicit Compiler(Program& out) : prog(out) {}

  void compile(const Node& root) {
    fold_tree<std::size_t>(
        root, [&](const Node& n, std::span<const std::size_t> subs) {
          if (n.kind == Node::Kind::Repeat && subs[0] == 0) {
            empty_bodies.insert(&n);
          }
          return size_of(n, subs);
        });
    enter(root);
    while (!stack.empty()) {
      if (const Node* sub = advance(stack.back())) {
        enter(*sub);
      } else {
        stack.pop_back();
      }
    }
  }

 private:
  struct Frame {
    const Node* node;
    std::uint64_t step = 0;  // subs (or copies of the sub) begun
    std::uint32_t mark = 0;  // the split or loop start still to be patched
    std::size_t marks_base;  // this node's entries in `marks` start here
  };

  std::uint32_t here() const {
    return static_cast<std::uint32_t>(prog.insts.size());
  }

  std::uint32_t emit(Inst inst) {
    prog.insts.push_back(inst);
    return here() - 1;
  }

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

  void patch(std::uint32_t at, bool greedy, std::uint32_t body,
             std::uint32_t out) {
    prog.insts[at].x = greedy ? body : out;
    prog.insts[at].y = greedy ? out : body;
  }

  // Emits a leaf; pushes the frame of a node with subs.
  void enter(const Node& node) {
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
      case Node::Kind::Repeat:
        // A body that compiles to nothing matches the same with any count.
        if (empty_bodies.contains(&node)) return;
        break;
      case Node::Kind::Concat:
      case Node::Kind::Alternate:
        break;
    }
    stack.push_back({&node, 0, 0, marks.size()});
  }

  // Emits what comes before the frame's next sub and returns that sub, or
  // emits what follows the last one and returns null.
  const Node* advance(Frame& f) {
    const Node& node = *f.node;
    switch (node.kind) {
      case Node::Kind::Concat:
        return f.step < node.subs.size() ? &node.subs[f.step++] : nullptr;
      case Node::Kind::Alternate:
        return advance_alternate(f);
      case Node::Kind::Repeat:
        return advance_repeat(f);
      case Node::Kind::Empty:
      case Node::Kind::Class:
      case Node::Kind::Look:
        break;
    }
    return nullptr;
  }

  // Each branch but the last: a split into it or on, the branch, a jump
  // to the end.
  const Node* advance_alternate(Frame& f) {
    const std::size_t n = f.node->subs.size();
    if (f.step > 0 && f.step < n) {
      marks.push_back(emit({Inst::Op::Jump, Look::StartText, 0, 0}));
      prog.insts[f.mark].y = here();
    }
    if (f.step < n) {
      const std::size_t k = f.step++;
      if (k + 1 < n) {
        f.mark = split();
        prog.insts[f.mark].x = here();
      }
      return &f.node->subs[k];
    }
    for (std::size_t k = f.marks_base; k < marks.size(); ++k) {
      prog.insts[marks[k]].x = here();
    }
    marks.resize(f.marks_base);
    return nullptr;
  }

  const Node* advance_repeat(Frame& f) {
    const Node& node = *f.node;
    const Node* sub = &node.subs[0];
    if (node.max == UNBOUNDED && node.plus) {
      if (f.step++ == 0) {
        f.mark = here();
        return sub;
      }
      const std::uint32_t loop = split();
      patch(loop, node.greedy, f.mark, here());
      return nullptr;
    }
    if (f.step < node.min) {
      ++f.step;
      return sub;
    }
    if (node.max == UNBOUNDED) {
      if (f.step++ == node.min) {
        f.mark = split();
        return sub;
      }
      emit({Inst::Op::Jump, Look::StartText, f.mark, 0});
      patch(f.mark, node.greedy, f.mark + 1, here());
      return nullptr;
    }
    // Optional copies: skipping one skips all that follow.
    if (f.step < node.max) {
      ++f.step;
      marks.push_back(split());
      return sub;
    }
    for (std::size_t k = f.marks_base; k < marks.size(); ++k) {
      patch(marks[k], node.greedy, marks[k] + 1, here());
    }
    marks.resize(f.marks_base);
    return nullptr;
  }

  Program& prog;
  std::unordered_map<const CharClass*, std::uint32_t> classes;
  // Repetitions whose body compiles to nothing, found in one pass.
  std::unordered_set<const Node*> empty_bodies;
  WalkArena arena;
  std::pmr::vector<Frame> stack{arena.resource()};
  // Jumps out of alternations and splits of optional copies awaiting their
  // target, innermost node last.
  std::pmr::vector<std::uint32_t> marks{arena.resource()};
};

}  // namespace

ReversedEmptyMoves reverse_empty_moves(const Program& prog) {
  const std::size_t n = prog.insts.size();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // to, from
  for (std::uint32_t pc = 0; pc < n; ++pc) {
    const Inst& inst = prog.insts[pc];
    switch (inst.op) {
      case Inst::Op::Jump:
        edges.emplace_back(inst.x, pc);
        break;
      case Inst::Op::Split:
        edges.emplace_back(inst.x, pc);
        edges.emplace_back(inst.y, pc);
        break;
      case Inst::Op::Look:
        edges.emplace_back(pc + 1, pc);
        break;
      case Inst::Op::Class:
      case Inst::Op::Byte:
      case Inst::Op::Match:
        break;
    }
  }
  std::stable_sort(
      edges.begin(), edges.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  ReversedEmptyMoves out;
  out.begin.assign(n + 1, 0);
  for (const auto& e : edges) ++out.begin[e.first + 1];
  for (std::size_t pc = 0; pc < n; ++pc) out.begin[pc + 1] += out.begin[pc];
  out.from.reserve(edges.size());
  for (const auto& e : edges) out.from.push_back(e.second);
  return out;
}

std::size_t compiled_size(const Node& node) {
  return fold_tree<std::size_t>(node, size_of);
}

std::variant<Program, std::string> compile_program(const Node& node) {
  if (compiled_size(node) > SIZE_LIMIT) {
    return std::string("compiled regex exceeds size limit of 10485760 bytes");
  }
  Program prog;
  Compiler(prog).compile(node);
  prog.insts.push_back({Inst::Op::Match, Look::StartText, 0, 0});
  return prog;
}

}  // namespace vurn::regex
