#include "regex/literal_form.h"

#include <algorithm>

#include "regex/fold_table.h"

namespace vurn::regex {
namespace {

using Forms = std::vector<LiteralForm>;

// A class with more members than this is searched by the regex engines.
constexpr std::size_t MAX_CLASS_MEMBERS = 8;
// A counted repetition above this many copies likewise.
constexpr std::uint64_t MAX_REPEAT_COPIES = 16;

// Every form of `a` followed by every form of `b`.
std::optional<Forms> product(const Forms& a, const Forms& b) {
  if (a.size() * b.size() > MAX_LITERAL_FORMS) return std::nullopt;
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

std::optional<Forms> class_forms(const CharClass& cls) {
  std::size_t members = 0;
  for (const unicode::Range& r : cls.items()) {
    members += static_cast<std::size_t>(r.hi - r.lo) + 1;
    if (members > MAX_CLASS_MEMBERS) return std::nullopt;
  }
  if (members == 0) return std::nullopt;
  const FoldTable& table = FoldTable::get();
  std::vector<char32_t> folded;
  for (const unicode::Range& r : cls.items()) {
    for (char32_t c = r.lo; c <= r.hi; ++c) folded.push_back(table.fold(c));
  }
  std::sort(folded.begin(), folded.end());
  folded.erase(std::unique(folded.begin(), folded.end()), folded.end());
  Forms out;
  for (const char32_t f : folded) {
    CharClass orbit = CharClass::of(f);
    orbit.case_fold();
    LiteralForm form;
    form.steps.push_back({f, cls, orbit.subset_of(cls)});
    out.push_back(std::move(form));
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
        std::optional<Forms> joined = product(acc, *next);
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
// matches where its least number of copies does: drop it when that is none,
// otherwise keep exactly that many.
bool trim_edge(std::vector<Node>& subs, bool back) {
  if (subs.empty()) return false;
  Node& edge = back ? subs.back() : subs.front();
  if (edge.kind != Node::Kind::Repeat) return false;
  if (edge.min == 0) {
    if (back) {
      subs.pop_back();
    } else {
      subs.erase(subs.begin());
    }
    return true;
  }
  edge.max = edge.min;
  return false;
}

std::optional<Forms> trimmed_forms(const Node& node) {
  if (node.kind != Node::Kind::Concat && node.kind != Node::Kind::Repeat) {
    return forms_of(node);
  }
  Node whole;
  if (node.kind == Node::Kind::Concat) {
    whole = node;
  } else {
    whole.kind = Node::Kind::Concat;
    whole.subs.push_back(node);
  }
  while (trim_edge(whole.subs, true)) {
  }
  while (trim_edge(whole.subs, false)) {
  }
  return forms_of(whole);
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
