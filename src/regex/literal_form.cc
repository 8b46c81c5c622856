#include "regex/literal_form.h"

#include <algorithm>

#include "regex/fold_table.h"
#include "regex/unicode_tables.h"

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

std::optional<Forms> forms_of(const Node& node);

std::optional<Forms> repeat_forms(const Node& sub, std::uint64_t min,
                                  std::uint64_t max) {
  if (max == UNBOUNDED || max > MAX_REPEAT_COPIES) return std::nullopt;
  std::optional<Forms> one = forms_of(sub);
  if (!one) return std::nullopt;
  Forms out;
  Forms copies(1);  // `count` copies of `sub`, starting with none
  for (std::uint64_t count = 0; count <= max; ++count) {
    if (count >= min) {
      if (out.size() + copies.size() > MAX_LITERAL_FORMS) return std::nullopt;
      out.insert(out.end(), copies.begin(), copies.end());
    }
    if (count == max) break;
    std::optional<Forms> more = product(copies, *one);
    if (!more) return std::nullopt;
    copies = std::move(*more);
  }
  return out;
}

std::optional<Forms> forms_of(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Empty:
      return Forms(1);
    case Node::Kind::Class:
      // A byte class matches single bytes, not characters: no literal view.
      if (node.bytes) return std::nullopt;
      return class_forms(node.cls);
    case Node::Kind::Look: {
      Forms out(1);
      out[0].looks.push_back({0, node.look});
      return out;
    }
    case Node::Kind::Repeat:
      return repeat_forms(node.subs[0], node.min, node.max);
    case Node::Kind::Concat: {
      Forms acc(1);
      for (const Node& sub : node.subs) {
        std::optional<Forms> next = forms_of(sub);
        if (!next) return std::nullopt;
        std::optional<Forms> joined = product(std::move(acc), *next);
        if (!joined) return std::nullopt;
        acc = std::move(*joined);
      }
      return acc;
    }
    case Node::Kind::Alternate: {
      Forms out;
      for (const Node& sub : node.subs) {
        std::optional<Forms> more = forms_of(sub);
        if (!more || out.size() + more->size() > MAX_LITERAL_FORMS) {
          return std::nullopt;
        }
        out.insert(out.end(), more->begin(), more->end());
      }
      return out;
    }
  }
  return std::nullopt;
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
