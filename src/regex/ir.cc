#include "regex/ir.h"

namespace vurn::regex {

bool has_unicode_word_look(const Node& node) {
  if (node.kind == Node::Kind::Look) {
    return node.look == Look::WordUnicode || node.look == Look::NotWordUnicode;
  }
  for (const Node& sub : node.subs) {
    if (has_unicode_word_look(sub)) return true;
  }
  return false;
}

bool can_match_empty(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Empty:
    case Node::Kind::Look:
      return true;
    case Node::Kind::Class:
      return false;
    case Node::Kind::Repeat:
      return node.min == 0 || can_match_empty(node.subs[0]);
    case Node::Kind::Concat:
      for (const Node& sub : node.subs) {
        if (!can_match_empty(sub)) return false;
      }
      return true;
    case Node::Kind::Alternate:
      for (const Node& sub : node.subs) {
        if (can_match_empty(sub)) return true;
      }
      return false;
  }
  return false;
}

bool has_empty_loop(const Node& node) {
  if (node.kind == Node::Kind::Repeat && node.max == UNBOUNDED &&
      can_match_empty(node.subs[0])) {
    return true;
  }
  for (const Node& sub : node.subs) {
    if (has_empty_loop(sub)) return true;
  }
  return false;
}

}  // namespace vurn::regex
