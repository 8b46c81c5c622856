#include "regex/re2_lowering.h"

#include <cstdio>

#include "regex/unicode_properties.h"

namespace vurn::regex {
namespace {

void append_code_point(std::string& out, char32_t c) {
  const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                     (c >= 'A' && c <= 'Z') || c == '_';
  if (plain) {
    out.push_back(static_cast<char>(c));
    return;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
  out += buf;
}

void append_class(std::string& out, const CharClass& cls) {
  if (cls.empty()) {
    out += "[^\\x00-\\x{10FFFF}]";
    return;
  }
  if (cls.is_single()) {
    append_code_point(out, cls.items()[0].lo);
    return;
  }
  out.push_back('[');
  for (const unicode::Range& r : cls.items()) {
    append_code_point(out, r.lo);
    if (r.hi != r.lo) {
      out.push_back('-');
      append_code_point(out, r.hi);
    }
  }
  out.push_back(']');
}

bool append(std::string& out, const Node& node) {
  switch (node.kind) {
    case Node::Kind::Empty:
      out += "(?:)";
      return true;
    case Node::Kind::Class:
      // RE2 reads UTF-8 text by characters: no single byte above ASCII.
      if (node.bytes && !node.cls.is_ascii()) return false;
      append_class(out, node.cls);
      return true;
    case Node::Kind::Look:
      switch (node.look) {
        case Look::StartText:
          out += "\\A";
          break;
        case Look::EndText:
          out += "\\z";
          break;
        case Look::StartLine:
          out += "(?m:^)";
          break;
        case Look::EndLine:
          out += "(?m:$)";
          break;
        case Look::WordAscii:
        case Look::WordUnicode:
          out += "\\b";
          break;
        case Look::NotWordAscii:
        case Look::NotWordUnicode:
          out += "\\B";
          break;
      }
      return true;
    case Node::Kind::Concat:
      for (const Node& sub : node.subs) {
        const bool wrap = sub.kind == Node::Kind::Alternate;
        if (wrap) out += "(?:";
        if (!append(out, sub)) return false;
        if (wrap) out += ")";
      }
      return true;
    case Node::Kind::Alternate:
      for (std::size_t k = 0; k < node.subs.size(); ++k) {
        if (k > 0) out.push_back('|');
        out += "(?:";
        if (!append(out, node.subs[k])) return false;
        out += ")";
      }
      return true;
    case Node::Kind::Repeat: {
      if (node.min > RE2_MAX_REPEAT ||
          (node.max != UNBOUNDED && node.max > RE2_MAX_REPEAT)) {
        return false;
      }
      out += "(?:";
      if (!append(out, node.subs[0])) return false;
      out += ")";
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
      // "{" + std::to_string(...) once inlined at -O2.
      if (node.max == UNBOUNDED) {
        if (node.min == 0) {
          out += "*";
        } else if (node.min == 1) {
          out += "+";
        } else {
          out += '{';
          out += std::to_string(node.min);
          out += ",}";
        }
      } else if (node.min == 0 && node.max == 1) {
        out += "?";
      } else {
        out += '{';
        out += std::to_string(node.min);
        if (node.min != node.max) {
          out += ',';
          out += std::to_string(node.max);
        }
        out += '}';
      }
      if (!node.greedy) out += "?";
      return true;
    }
  }
  return false;
}

// The code points a match of `node` can begin (or, with `last`, end) with.
struct EdgeSet {
  CharClass set;
  bool nullable = false;  // it can match the empty string
  bool known = true;      // false when an assertion could sit at the edge
};

EdgeSet edge(const Node& node, bool last) {
  switch (node.kind) {
    case Node::Kind::Empty:
      return {{}, true, true};
    case Node::Kind::Class:
      return {node.cls, false, !node.bytes};
    case Node::Kind::Look:
      return {{}, true, false};
    case Node::Kind::Repeat: {
      if (node.max == 0) return {{}, true, true};
      EdgeSet e = edge(node.subs[0], last);
      if (node.min == 0) e.nullable = true;
      return e;
    }
    case Node::Kind::Concat: {
      EdgeSet acc{{}, true, true};
      const std::size_t n = node.subs.size();
      for (std::size_t k = 0; k < n; ++k) {
        const EdgeSet e = edge(node.subs[last ? n - 1 - k : k], last);
        if (!e.known) return {{}, true, false};
        acc.set.add(e.set);
        if (!e.nullable) {
          acc.nullable = false;
          return acc;
        }
      }
      return acc;
    }
    case Node::Kind::Alternate: {
      EdgeSet acc{{}, false, true};
      for (const Node& sub : node.subs) {
        const EdgeSet e = edge(sub, last);
        acc.set.add(e.set);
        acc.nullable = acc.nullable || e.nullable;
        acc.known = acc.known && e.known;
      }
      return acc;
    }
  }
  return {{}, true, false};
}

// Above this weight (see re2_dfa_outgrows_budget) RE2's DFA is taken to
// outgrow PATTERN_MAX_MEM. Measured with RE2's defaults on the bench texts
// (English, Russian, Chinese): \pL{15}\d (weight 9,918) and [\pL\pN]{14}x
// (10,416) still ran on the DFA, \pL{16}\d (10,575) fell back to the NFA.
// Set well below that edge, since the two mistakes differ a hundredfold:
// past the limit the lazy DFA runs, about as fast as RE2's DFA; RE2's NFA
// costs 130-380 ns per byte. [\p{Cyrillic}]{30}x (300) stays on RE2.
constexpr std::uint64_t RE2_DFA_MAX_WEIGHT = 4096;

// The weight of `node`, saturating just above the limit.
std::uint64_t dfa_weight(const Node& node) {
  std::uint64_t total = 0;
  switch (node.kind) {
    case Node::Kind::Empty:
    case Node::Kind::Look:
      return 0;
    case Node::Kind::Class:
      for (const unicode::Range& r : node.cls.items()) total += r.hi >= 0x80;
      return total;
    case Node::Kind::Repeat: {
      const std::uint64_t copies =
          node.max == UNBOUNDED ? node.min + 1 : node.max;
      const std::uint64_t body = dfa_weight(node.subs[0]);
      if (body != 0 && copies > RE2_DFA_MAX_WEIGHT / body) {
        return RE2_DFA_MAX_WEIGHT + 1;
      }
      return body * copies;
    }
    case Node::Kind::Concat:
    case Node::Kind::Alternate:
      for (const Node& sub : node.subs) {
        total += dfa_weight(sub);
        if (total > RE2_DFA_MAX_WEIGHT) return total;
      }
      return total;
  }
  return total;
}

const CharClass& word_class() {
  // Never destroyed: the process may exit while other threads compile.
  static const CharClass& WORD =
      *new CharClass(perl_class(PerlClass::Word, true));
  return WORD;
}

// The replacement for a word-boundary assertion `look` whose inner
// neighbour is described by `inner`; Keep when it depends on the text.
Edge replacement(Look look, const EdgeSet& inner) {
  if (look != Look::WordUnicode && look != Look::NotWordUnicode)
    return Edge::Keep;
  if (!inner.known || inner.nullable) return Edge::Keep;
  bool inner_word;
  if (inner.set.subset_of(word_class())) {
    inner_word = true;
  } else if (inner.set.disjoint(word_class())) {
    inner_word = false;
  } else {
    return Edge::Keep;
  }
  // A boundary needs the outer neighbour to differ from the inner one; its
  // negation needs them alike. The text edge counts as a non-word character.
  const bool outer_word = (look == Look::WordUnicode) != inner_word;
  return outer_word ? Edge::Word : Edge::NonWord;
}

KeywordForm keyword_form(const Node& node) {
  KeywordForm form;
  form.body = node;
  if (node.kind != Node::Kind::Concat || node.subs.size() < 2) return form;
  std::vector<Node>& subs = form.body.subs;
  if (subs.back().kind == Node::Kind::Look) {
    Node rest;
    rest.kind = Node::Kind::Concat;
    rest.subs.assign(subs.begin(), subs.end() - 1);
    form.trail = replacement(subs.back().look, edge(rest, true));
    if (form.trail != Edge::Keep) subs.pop_back();
  }
  if (subs.size() >= 2 && subs.front().kind == Node::Kind::Look) {
    Node rest;
    rest.kind = Node::Kind::Concat;
    rest.subs.assign(subs.begin() + 1, subs.end());
    form.lead = replacement(subs.front().look, edge(rest, false));
    if (form.lead != Edge::Keep) subs.erase(subs.begin());
  }
  return form;
}

Node look_node(Look look) {
  Node node;
  node.kind = Node::Kind::Look;
  node.look = look;
  return node;
}

Node edge_node(Edge edge, bool lead) {
  Node cls;
  cls.kind = Node::Kind::Class;
  cls.cls = word_class();
  if (edge == Edge::Word) return cls;
  cls.cls.negate();
  Node alt;
  alt.kind = Node::Kind::Alternate;
  alt.subs.push_back(look_node(lead ? Look::StartText : Look::EndText));
  alt.subs.push_back(std::move(cls));
  return alt;
}

}  // namespace

std::optional<std::string> to_re2(const Node& node) {
  std::string out;
  if (!append(out, node)) return std::nullopt;
  return out;
}

bool re2_dfa_outgrows_budget(const Node& node) {
  return dfa_weight(node) > RE2_DFA_MAX_WEIGHT;
}

std::vector<KeywordForm> keyword_forms(const Node& node) {
  std::vector<KeywordForm> forms;
  if (node.kind == Node::Kind::Alternate) {
    for (const Node& sub : node.subs) forms.push_back(keyword_form(sub));
  } else {
    forms.push_back(keyword_form(node));
  }
  return forms;
}

std::string edge_re2(Edge edge, bool lead) {
  if (edge == Edge::Keep) return {};
  std::string out;
  append(out, edge_node(edge, lead));
  return "(?:" + out + ")";
}

Node keyword_node(const KeywordForm& form) {
  Node node;
  node.kind = Node::Kind::Concat;
  if (form.lead != Edge::Keep) node.subs.push_back(edge_node(form.lead, true));
  node.subs.push_back(form.body);
  if (form.trail != Edge::Keep)
    node.subs.push_back(edge_node(form.trail, false));
  return node;
}

}  // namespace vurn::regex
