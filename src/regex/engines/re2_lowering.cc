#include "regex/engines/re2_lowering.h"

#include <cstdio>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "regex/syntax/unicode_properties.h"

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

// The RE2 spelling of a class or an assertion.
bool append_leaf(std::string& out, const Node& node) {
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
    case Node::Kind::Repeat:
    case Node::Kind::Concat:
    case Node::Kind::Alternate:
      break;
  }
  return false;
}

// What closes a repetition's group: ")" and its operator, "){2,5}?" for
// instance.
std::string repeat_closing(const Node& node) {
  std::string out = ")";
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
  return out;
}

// Writes `root` out in order from a stack of what is still to be written:
// a node, or (with no node) text.
bool append(std::string& out, const Node& root) {
  struct Piece {
    const Node* node;
    std::string text;
  };
  WalkArena arena;
  std::pmr::vector<Piece> pending(arena.resource());
  pending.push_back({&root, {}});
  while (!pending.empty()) {
    Piece piece = std::move(pending.back());
    pending.pop_back();
    if (piece.node == nullptr) {
      out += piece.text;
      continue;
    }
    const Node& node = *piece.node;
    const std::size_t n = node.subs.size();
    switch (node.kind) {
      case Node::Kind::Empty:
      case Node::Kind::Class:
      case Node::Kind::Look:
        if (!append_leaf(out, node)) return false;
        break;
      case Node::Kind::Concat:
        // Pushed last to first, so written first to last.
        for (std::size_t k = n; k-- > 0;) {
          const bool wrap = node.subs[k].kind == Node::Kind::Alternate;
          if (wrap) pending.push_back({nullptr, ")"});
          pending.push_back({&node.subs[k], {}});
          if (wrap) pending.push_back({nullptr, "(?:"});
        }
        break;
      case Node::Kind::Alternate:
        for (std::size_t k = n; k-- > 0;) {
          pending.push_back({nullptr, ")"});
          pending.push_back({&node.subs[k], {}});
          pending.push_back({nullptr, k > 0 ? "|(?:" : "(?:"});
        }
        break;
      case Node::Kind::Repeat:
        if (node.min > RE2_MAX_REPEAT ||
            (node.max != UNBOUNDED && node.max > RE2_MAX_REPEAT)) {
          return false;
        }
        pending.push_back({nullptr, repeat_closing(node)});
        pending.push_back({&node.subs[0], {}});
        pending.push_back({nullptr, "(?:"});
        break;
    }
  }
  return true;
}

// The code points a match of `node` can begin (or, with `last`, end) with.
struct EdgeSet {
  CharClass set;
  bool nullable = false;  // it can match the empty string
  bool known = true;      // false when an assertion could sit at the edge
};

// The code points a match of `root` can begin (or, with `last`, end) with:
// read down the tree with a stack of the repetitions, concatenations and
// alternations whose subs are being read, each with what its subs gave so
// far.
EdgeSet edge(const Node& root, bool last) {
  struct Frame {
    const Node* node;
    std::size_t next;  // subs read (a concatenation's from its end if last)
    EdgeSet acc;
  };
  WalkArena arena;
  std::pmr::vector<Frame> stack(arena.resource());
  const Node* node = &root;     // to be read next
  std::optional<EdgeSet> done;  // what the node just read gave
  for (;;) {
    if (node != nullptr) {
      switch (node->kind) {
        case Node::Kind::Empty:
          done = EdgeSet{{}, true, true};
          break;
        case Node::Kind::Class:
          done = EdgeSet{node->cls, false, !node->bytes};
          break;
        case Node::Kind::Look:
          done = EdgeSet{{}, true, false};
          break;
        case Node::Kind::Repeat:
          if (node->max == 0) {
            done = EdgeSet{{}, true, true};
            break;
          }
          stack.push_back({node, 1, {}});
          node = &node->subs[0];
          continue;
        case Node::Kind::Concat:
          stack.push_back({node, 0, {{}, true, true}});
          break;
        case Node::Kind::Alternate:
          stack.push_back({node, 0, {{}, false, true}});
          break;
      }
      node = nullptr;
    }
    if (done) {
      if (stack.empty()) return *std::move(done);
      Frame& f = stack.back();
      EdgeSet e = *std::move(done);
      done.reset();
      switch (f.node->kind) {
        case Node::Kind::Repeat:
          if (f.node->min == 0) e.nullable = true;
          done = std::move(e);
          stack.pop_back();
          continue;
        case Node::Kind::Concat:
          if (!e.known) {
            done = EdgeSet{{}, true, false};
            stack.pop_back();
            continue;
          }
          f.acc.set.add(e.set);
          if (!e.nullable) {
            f.acc.nullable = false;
            done = std::move(f.acc);
            stack.pop_back();
            continue;
          }
          break;
        case Node::Kind::Alternate:
          f.acc.set.add(e.set);
          f.acc.nullable = f.acc.nullable || e.nullable;
          f.acc.known = f.acc.known && e.known;
          break;
        case Node::Kind::Empty:
        case Node::Kind::Class:
        case Node::Kind::Look:
          break;
      }
    }
    // The top frame is a concatenation or an alternation: its next sub, or
    // what it gave once all are read.
    Frame& f = stack.back();
    const std::size_t n = f.node->subs.size();
    if (f.next < n) {
      const bool backwards = last && f.node->kind == Node::Kind::Concat;
      node = &f.node->subs[backwards ? n - 1 - f.next : f.next];
      ++f.next;
    } else {
      done = std::move(f.acc);
      stack.pop_back();
    }
  }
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
  return fold_tree<std::uint64_t>(
      node,
      [](const Node& n, std::span<const std::uint64_t> subs) -> std::uint64_t {
        std::uint64_t total = 0;
        switch (n.kind) {
          case Node::Kind::Empty:
          case Node::Kind::Look:
            return 0;
          case Node::Kind::Class:
            for (const unicode::Range& r : n.cls.items()) total += r.hi >= 0x80;
            return total;
          case Node::Kind::Repeat: {
            const std::uint64_t copies = n.max == UNBOUNDED ? n.min + 1 : n.max;
            const std::uint64_t body = subs[0];
            if (body != 0 && copies > RE2_DFA_MAX_WEIGHT / body) {
              return RE2_DFA_MAX_WEIGHT + 1;
            }
            return body * copies;
          }
          case Node::Kind::Concat:
          case Node::Kind::Alternate:
            for (const std::uint64_t sub : subs) {
              total += sub;
              if (total > RE2_DFA_MAX_WEIGHT) return total;
            }
            return total;
        }
        return total;
      });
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
