#include "regex/engines/search_form.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace vurn::regex {
namespace {

// Cuts the edge on one side of every node on the work list; an edge that
// is an alternation puts its branches on the list. Each step moves one
// level down the tree, so the walk keeps its stack on the heap.
bool cut_edges(Node& root, bool left) {
  bool changed = false;
  std::vector<Node*> pending{&root};
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    while (node != nullptr) {
      switch (node->kind) {
        case Node::Kind::Repeat:
          if (node->min == 0) {
            *node = Node();
            changed = true;
            node = nullptr;
          } else if (node->min == 1) {
            // One copy: its own edge is the pattern's edge now.
            Node body = std::move(node->subs[0]);
            *node = std::move(body);
            changed = true;
          } else {
            if (node->max != node->min) changed = true;
            node->max = node->min;
            node = nullptr;
          }
          break;
        case Node::Kind::Concat: {
          // Leading elements (trailing, cutting the right edge) that may be
          // left out entirely go; the next one is the edge.
          std::vector<Node>& subs = node->subs;
          std::size_t gone = 0;
          while (gone < subs.size()) {
            const Node& sub = left ? subs[gone] : subs[subs.size() - 1 - gone];
            const bool optional =
                sub.kind == Node::Kind::Repeat && sub.min == 0;
            if (!optional && sub.kind != Node::Kind::Empty) break;
            changed = changed || optional;
            ++gone;
          }
          const auto cut = static_cast<std::ptrdiff_t>(gone);
          if (left) {
            subs.erase(subs.begin(), subs.begin() + cut);
          } else {
            subs.erase(subs.end() - cut, subs.end());
          }
          if (subs.empty()) {
            *node = Node();
            node = nullptr;
          } else if (subs.size() == 1) {
            Node only = std::move(subs[0]);
            *node = std::move(only);
          } else {
            node = left ? &subs.front() : &subs.back();
          }
          break;
        }
        case Node::Kind::Alternate:
          for (Node& branch : node->subs) pending.push_back(&branch);
          node = nullptr;
          break;
        case Node::Kind::Empty:
        case Node::Kind::Class:
        case Node::Kind::Look:
          node = nullptr;
          break;
      }
    }
  }
  return changed;
}

}  // namespace

bool cut_to_search_form(Node& node) {
  // A piece that reads single bytes can end inside a character, where no
  // match ends: the copies cut could be what brings it to the next one.
  if (any_node(node, [](const Node& n) {
        return n.kind == Node::Kind::Class && n.bytes;
      })) {
    return false;
  }
  const bool left = cut_edges(node, true);
  const bool right = cut_edges(node, false);
  return left || right;
}

}  // namespace vurn::regex
