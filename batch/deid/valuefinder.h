// Many values searched in many texts at once: the values a de-identification removes are
// looked for in every value, name and byte it writes, and a study of thousands of files has
// thousands of them, so one pass over a text finds them all (an Aho-Corasick automaton:
// time linear in the text and the matches, whatever the number of values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TValueFinder {
public:
  // Finds values (each of at least one byte; empty ones are left out), compared byte for byte.
  explicit TValueFinder(const std::vector<std::string>& values);

  // Calls found(index into the values given, offset of its first byte in text) for every occurrence of
  // every value, in the order their last bytes come; found returns false to stop.
  void FindAll(std::string_view text, const std::function<bool(size_t value, size_t offset)>& found) const;
  // The index of some value text holds, or -1.
  int64_t FindAny(std::string_view text) const;
  // The longest value's length: pieces of a long text searched apart must overlap by one
  // byte less than this.
  size_t LongestValue() const { return longest_; }
  bool Empty() const { return longest_ == 0; }
  const std::string& Value(size_t index) const { return values_[index]; }

private:
  // Edges kept sparse and sorted (a study's values make tens of thousands of nodes); a
  // missing step follows the fail links, which keeps the search linear all the same.
  struct TNode {
    std::vector<std::pair<unsigned char, int32_t>> Next;
    int32_t Fail = 0;
    int32_t Value = -1;        // a value ending here
    int32_t OutputLink = -1;   // the nearest node on the fail chain where a value ends
  };
  int32_t Step(int32_t node, unsigned char byte) const;  // -1 when node has no such edge

  std::vector<std::string> values_;
  std::vector<TNode> nodes_;
  size_t longest_ = 0;
};
