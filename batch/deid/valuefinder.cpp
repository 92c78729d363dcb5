/*
 * Turns the values into a byte trie with fail links, then reads a text through it once, a byte at
 * a time. The constructor must insert every value before it sets a link, since a link may point
 * into any value's branch. Step looks up a single edge for both building and searching. FindAll
 * keeps its position in locals and leaves the automaton unchanged, and FindAny is a FindAll
 * stopped at its first match.
 */
#include "batch/deid/valuefinder.h"

#include <algorithm>
#include <deque>

TValueFinder::TValueFinder(const std::vector<std::string>& values) {
  nodes_.emplace_back();
  values_ = values;
  for (size_t index = 0; index < values.size(); ++index) {
    const std::string& value = values[index];
    if (value.empty()) continue;
    int32_t node = 0;
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      int32_t next = Step(node, byte);
      if (next < 0) {
        next = static_cast<int32_t>(nodes_.size());
        nodes_.emplace_back();
        // Taken only after emplace_back, which may move the nodes and leave an earlier reference
        // dangling.
        auto& edges = nodes_[static_cast<size_t>(node)].Next;
        edges.insert(std::lower_bound(edges.begin(), edges.end(), std::make_pair(byte, int32_t{0})),
                     std::make_pair(byte, next));
      }
      node = next;
    }
    // A value given twice is found once, by its first index.
    if (nodes_[static_cast<size_t>(node)].Value < 0) {
      nodes_[static_cast<size_t>(node)].Value = static_cast<int32_t>(index);
    }
    longest_ = std::max(longest_, value.size());
  }
  // Breadth first, so that a node's fail link (always shallower) is known before its children's.
  std::deque<int32_t> queue;
  // The root's children keep Fail 0; the loop below would link them to themselves.
  for (const auto& [byte, child] : nodes_[0].Next) queue.push_back(child);
  while (!queue.empty()) {
    const int32_t node = queue.front();
    queue.pop_front();
    const TNode& fail = nodes_[static_cast<size_t>(nodes_[static_cast<size_t>(node)].Fail)];
    // With "she" and "he", the node of "she" fails to that of "he", so its OutputLink leads there
    // and both are reported.
    nodes_[static_cast<size_t>(node)].OutputLink =
        fail.Value >= 0 ? nodes_[static_cast<size_t>(node)].Fail : fail.OutputLink;
    for (const auto& [byte, child] : nodes_[static_cast<size_t>(node)].Next) {
      int32_t f = nodes_[static_cast<size_t>(node)].Fail;
      int32_t target = Step(f, byte);
      while (target < 0 && f != 0) {
        f = nodes_[static_cast<size_t>(f)].Fail;
        target = Step(f, byte);
      }
      nodes_[static_cast<size_t>(child)].Fail = target < 0 ? 0 : target;
      queue.push_back(child);
    }
  }
}

int32_t TValueFinder::Step(int32_t node, unsigned char byte) const {
  const auto& edges = nodes_[static_cast<size_t>(node)].Next;
  // Child indexes start at 1, so (byte, 0) sorts just before the edge for byte, if there is one.
  const auto at = std::lower_bound(edges.begin(), edges.end(), std::make_pair(byte, int32_t{0}));
  return at != edges.end() && at->first == byte ? at->second : -1;
}

void TValueFinder::FindAll(std::string_view text, const std::function<bool(size_t, size_t)>& found) const {
  if (longest_ == 0) return;
  int32_t node = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    int32_t next = Step(node, byte);
    while (next < 0 && node != 0) {
      node = nodes_[static_cast<size_t>(node)].Fail;
      next = Step(node, byte);
    }
    node = next < 0 ? 0 : next;
    const TNode& here = nodes_[static_cast<size_t>(node)];
    // Longest value first: the node's own, then ever shorter suffixes of it.
    for (int32_t at = here.Value >= 0 ? node : here.OutputLink; at >= 0; at = nodes_[static_cast<size_t>(at)].OutputLink) {
      const auto value = static_cast<size_t>(nodes_[static_cast<size_t>(at)].Value);
      // In "she", "he" ends at i = 2, so its offset is 2 + 1 - 2 = 1.
      if (!found(value, i + 1 - values_[value].size())) return;
    }
  }
}

int64_t TValueFinder::FindAny(std::string_view text) const {
  int64_t any = -1;
  FindAll(text, [&](size_t value, size_t) {
    any = static_cast<int64_t>(value);
    return false;
  });
  return any;
}
