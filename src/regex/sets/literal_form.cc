#include "regex/sets/literal_form.h"

#include <algorithm>

#include "regex/syntax/fold_table.h"
#include "regex/syntax/unicode_tables.h"

namespace vurn::regex {
namespace {

using Forms = std::vector<LiteralForm>;

// A class with more members than this is searched by the regex engines.
constexpr std::size_t MAX_CLASS_MEMBERS = 8;
// A counted repetition above this many copies likewise.
constexpr std::uint64_t MAX_REPEAT_COPIES = 16;

// Every form of `a` followed by every form of `b`.
std::optional<Forms> product(Forms a, const Forms& b) {
  if (a.size() * b.size() > MAX_LITERAL_FORMS) return std::nullopt;
  if (b.size() == 1) {
    // The common case, a literal step after another: extend in place.
    for (LiteralForm& x : a) {
      const auto shift = static_cast<std::uint32_t>(x.steps.size());
      x.steps.insert(x.steps.end(), b[0].steps.begin(), b[0].steps.end());
      for (const LiteralLook& look : b[0].looks) {
        x.looks.push_back({look.at + shift, look.look});
      }
    }
    return a;
  }
  Forms out;
  out.reserve(a.size() * b.size());
  for (const LiteralForm& x : a) {
    for (const LiteralForm& y : b) {
      LiteralForm joined = x;
      const auto shift = static_cast<std::uint32_t>(x.steps.size());
      joined.steps.insert(joined.steps.end(), y.steps.begin(), y.steps.end());
      for (const LiteralLook& look : y.looks) {
        joined.looks.push_back({look.at + shift, look.look});
      }
      out.push_back(std::move(joined));
    }
  }
  return out;
}

// How many code points fold to `folded`, itself included.
std::size_t orbit_size(char32_t folded) {
  const unicode::FoldEntry* end =
      unicode::FOLD_INDEX + unicode::FOLD_INDEX_COUNT;
  const unicode::FoldEntry* e =
      std::lower_bound(unicode::FOLD_INDEX, end, folded,
                       [](const unicode::FoldEntry& entry, char32_t key) {
                         return entry.code_point < key;
                       });
  if (e == end || e->code_point != folded) return 1;
  return e->count;
}

std::optional<Forms> class_forms(const CharClass& cls) {
  std::size_t members = 0;
  for (const unicode::Range& r : cls.items()) {
    members += static_cast<std::size_t>(r.hi - r.lo) + 1;
    if (members > MAX_CLASS_MEMBERS) return std::nullopt;
  }
  if (members == 0) return std::nullopt;
  const FoldTable& table = FoldTable::get();
  // Each member's representative; the class holds a whole orbit when as
  // many of its members fold to that representative as the orbit has.
  char32_t folded[MAX_CLASS_MEMBERS];
  std::size_t count = 0;
  for (const unicode::Range& r : cls.items()) {
    for (char32_t c = r.lo; c <= r.hi; ++c) folded[count++] = table.fold(c);
  }
  // Insertion sort: at most MAX_CLASS_MEMBERS entries.
  for (std::size_t k = 1; k < count; ++k) {
    for (std::size_t j = k; j > 0 && folded[j - 1] > folded[j]; --j) {
      std::swap(folded[j - 1], folded[j]);
    }
  }
  Forms out;
  for (std::size_t k = 0; k < count;) {
    std::size_t same = 1;
    while (k + same < count && folded[k + same] == folded[k]) ++same;
    LiteralForm form;
    form.steps.push_back({folded[k], &cls, same == orbit_size(folded[k])});
    out.push_back(std::move(form));
    k += same;
  }
  return out;
}

// `min` to `max` copies of a sub whose forms are `one`.
std::optional<Forms> repeat_copies(const Forms& one, std::uint64_t min,
                                   std::uint64_t max) {
  Forms out;
  Forms copies(1);  // `count` copies of the sub, starting with none
  for (std::uint64_t count = 0; count <= max; ++count) {
    if (count >= min) {
      if (out.size() + copies.size() > MAX_LITERAL_FORMS) return std::nullopt;
      out.insert(out.end(), copies.begin(), copies.end());
    }
    if (count == max) break;
    std::optional<Forms> more = product(copies, one);
    if (!more) return std::nullopt;
    copies = std::move(*more);
  }
  return out;
}

bool few_copies(std::uint64_t max) {
  return max != UNBOUNDED && max <= MAX_REPEAT_COPIES;
}

// The forms of `root`, read down the tree with a stack of the repetitions,
// concatenations and alternations whose subs are being read, each with the
// forms its subs gave so far. Any part without forms leaves the whole
// without.
std::optional<Forms> forms_of(const Node& root) {
  struct Frame {
    const Node* node;
    std::size_t next;  // subs read
    Forms acc;
  };
  WalkArena arena;
  std::pmr::vector<Frame> stack(arena.resource());
  const Node* node = &root;  // to be read next
  // What the node just read gave, when `have`. Not an optional: GCC 12's
  // optimiser then warns of an uninitialised vector in it.
  Forms done;
  bool have = false;
  for (;;) {
    if (node != nullptr) {
      switch (node->kind) {
        case Node::Kind::Empty:
          done = Forms(1);
          have = true;
          break;
        case Node::Kind::Class:
          // A byte class matches single bytes, not characters: no literal
          // view.
          if (node->bytes) return std::nullopt;
          if (std::optional<Forms> forms = class_forms(node->cls)) {
            done = std::move(*forms);
          } else {
            return std::nullopt;
          }
          have = true;
          break;
        case Node::Kind::Look:
          done = Forms(1);
          done.front().looks.push_back({0, node->look});
          have = true;
          break;
        case Node::Kind::Repeat:
          if (!few_copies(node->max)) return std::nullopt;
          stack.push_back({node, 1, {}});
          node = &node->subs[0];
          continue;
        case Node::Kind::Concat:
          stack.push_back({node, 0, Forms(1)});
          break;
        case Node::Kind::Alternate:
          stack.push_back({node, 0, Forms()});
          break;
      }
      node = nullptr;
    }
    if (have) {
      if (stack.empty()) return std::optional<Forms>(std::move(done));
      Frame& f = stack.back();
      switch (f.node->kind) {
        case Node::Kind::Repeat:
          if (std::optional<Forms> copies =
                  repeat_copies(done, f.node->min, f.node->max)) {
            done = std::move(*copies);
          } else {
            return std::nullopt;
          }
          stack.pop_back();
          continue;
        case Node::Kind::Concat: {
          std::optional<Forms> joined = product(std::move(f.acc), done);
          if (!joined) return std::nullopt;
          f.acc = std::move(*joined);
          break;
        }
        case Node::Kind::Alternate:
          if (f.acc.size() + done.size() > MAX_LITERAL_FORMS) {
            return std::nullopt;
          }
          f.acc.insert(f.acc.end(), done.begin(), done.end());
          break;
        case Node::Kind::Empty:
        case Node::Kind::Class:
        case Node::Kind::Look:
          break;
      }
      have = false;
    }
    // The top frame is a concatenation or an alternation.
    Frame& f = stack.back();
    if (f.next < f.node->subs.size()) {
      node = &f.node->subs[f.next++];
    } else {
      done = std::move(f.acc);
      have = true;
      stack.pop_back();
    }
  }
}

std::optional<Forms> repeat_forms(const Node& sub, std::uint64_t min,
                                  std::uint64_t max) {
  if (!few_copies(max)) return std::nullopt;
  std::optional<Forms> one = forms_of(sub);
  if (!one) return std::nullopt;
  return repeat_copies(*one, min, max);
}

// A repetition at an edge of the whole pattern, with nothing beyond it,
// matches where its least number of copies does: it is dropped when that is
// none, otherwise it counts with exactly that many.
std::optional<Forms> trimmed_forms(const Node& node) {
  std::vector<const Node*> subs;
  if (node.kind == Node::Kind::Concat) {
    for (const Node& sub : node.subs) subs.push_back(&sub);
  } else if (node.kind == Node::Kind::Repeat) {
    subs.push_back(&node);
  } else {
    return forms_of(node);
  }
  const auto optional_edge = [](const Node* n) {
    return n->kind == Node::Kind::Repeat && n->min == 0;
  };
  while (!subs.empty() && optional_edge(subs.back())) subs.pop_back();
  std::size_t first = 0;
  while (first < subs.size() && optional_edge(subs[first])) ++first;
  Forms acc(1);
  for (std::size_t k = first; k < subs.size(); ++k) {
    const Node& sub = *subs[k];
    const bool edge = k == first || k + 1 == subs.size();
    std::optional<Forms> next =
        edge && sub.kind == Node::Kind::Repeat
            ? repeat_forms(sub.subs[0], sub.min, sub.min)
            : forms_of(sub);
    if (!next) return std::nullopt;
    std::optional<Forms> joined = product(std::move(acc), *next);
    if (!joined) return std::nullopt;
    acc = std::move(*joined);
  }
  return acc;
}

}  // namespace

std::optional<std::vector<LiteralForm>> literal_forms(const Node& node) {
  std::optional<Forms> out;
  if (node.kind == Node::Kind::Alternate) {
    out.emplace();
    for (const Node& sub : node.subs) {
      std::optional<Forms> more = trimmed_forms(sub);
      if (!more || out->size() + more->size() > MAX_LITERAL_FORMS) {
        return std::nullopt;
      }
      out->insert(out->end(), more->begin(), more->end());
    }
  } else {
    out = trimmed_forms(node);
  }
  if (!out || out->empty()) return std::nullopt;
  for (const LiteralForm& form : *out) {
    if (form.steps.empty()) return std::nullopt;
  }
  return out;
}

}  // namespace vurn::regex
