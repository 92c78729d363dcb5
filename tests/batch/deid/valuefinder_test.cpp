#include "batch/deid/valuefinder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

std::set<std::pair<size_t, size_t>> FindAll(const TValueFinder& finder, std::string_view text) {
  std::set<std::pair<size_t, size_t>> found;
  finder.FindAll(text, [&](size_t value, size_t offset) {
    found.emplace(value, offset);
    return true;
  });
  return found;
}

// What a search one value at a time finds, to hold the automaton to.
std::set<std::pair<size_t, size_t>> FindEachAlone(const std::vector<std::string>& values, std::string_view text) {
  std::set<std::pair<size_t, size_t>> found;
  for (size_t v = 0; v < values.size(); ++v) {
    if (values[v].empty()) continue;
    bool earlierTwin = false;
    for (size_t w = 0; w < v; ++w) earlierTwin = earlierTwin || values[w] == values[v];
    if (earlierTwin) continue;
    for (size_t at = text.find(values[v]); at != std::string_view::npos; at = text.find(values[v], at + 1)) {
      found.emplace(v, at);
    }
  }
  return found;
}

TEST(TValueFinderTest, FindsEveryOccurrenceOfEveryValueAsASearchOfEachAloneWould) {
  struct TCase {
    std::vector<std::string> Values;
    std::string Text;
  };
  const std::vector<TCase> cases = {
      // Values inside values, and overlapping occurrences: the fail and output links.
      {{"he", "she", "his", "hers"}, "ushers and his sheep: she hers"},
      {{"aa", "aaa", "a"}, "aaaaa"},
      {{"P-4711", "4711", "Jane Doe"}, "tube P-4711 of Jane Doe; 4711 again, Jane Do"},
      // Bytes past ASCII and NUL compare as bytes.
      {{std::string("\xC3\xA9t\xC3\xA9", 5), std::string("a\0b", 3)}, std::string("\xC3\xA9t\xC3\xA9 a\0b \xC3\xA9t", 14)},
      // An empty value is never found; a value given twice is found by its first index.
      {{"", "ab", "ab"}, "abab"},
      {{"abc"}, "ab"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TValueFinder finder(c.Values);
    EXPECT_EQ(FindAll(finder, c.Text), FindEachAlone(c.Values, c.Text));
  }
}

TEST(TValueFinderTest, StopsWhenTold) {
  const TValueFinder finder({"x"});
  int calls = 0;
  finder.FindAll("xxxx", [&](size_t, size_t) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(finder.FindAny("abc"), -1);
  EXPECT_EQ(finder.FindAny("abxc"), 0);
  EXPECT_EQ(finder.LongestValue(), 1u);
  EXPECT_TRUE(TValueFinder({""}).Empty());
}

}  // namespace
