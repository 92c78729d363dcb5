// Regex rules of a rules mapping: patterns searched in a name and their replacements, which
// row wins where several match, what is refused, and what each rule hits.
#include "batch/names/namepattern.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "batch/plan/plan.h"
#include "tests/support/panelfixture.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::PanelFile;

TMapping Rules(const std::string& csv) { return ParseMapping(ReadCsv(csv), "r.csv", "/exp"); }

TEST(TNamePatternTest, ReplacesEveryMatchWithItsGroups) {
  const struct {
    const char* Pattern;
    const char* Replacement;
    const char* Name;
    bool Matches;
    const char* Replaced;
  } cases[] = {
      {" \\(v\\)$", "", "89Y_CD44 (v)", true, "89Y_CD44"},
      {" \\(v\\)$", "", "89Y_CD44 (v) x", false, "89Y_CD44 (v) x"},
      {"^(\\d+)([A-Z][a-z]?)_", "\\2\\1_", "176Yb_CD45", true, "Yb176_CD45"},
      {"_", "-", "a_b_c", true, "a-b-c"},
      {"^Comp-", "", "Comp-PE-A", true, "PE-A"},
      // Bytes that are no UTF-8 are matched as they are.
      {"\xB5", "u", "\xB5m", true, "um"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pattern);
    const TNamePattern pattern(c.Pattern, c.Replacement);
    EXPECT_EQ(pattern.Matches(c.Name), c.Matches);
    EXPECT_EQ(pattern.Replace(c.Name), c.Replaced);
  }
  // Linear time: a pattern that backtracks exponentially elsewhere returns at once here.
  const TNamePattern nested("^(a+)+$", "x");
  EXPECT_FALSE(nested.Matches(std::string(100000, 'a') + "b"));
}

TEST(TNamePatternTest, RegexRowsRenameWhatNoExactRowDoes) {
  const TPanel panel = BuildPanel({
      PanelFile("/exp/", "a.fcs", {{"Y89Di", "89Y_CD44 (v)"}, {"Nd142Di", "142Nd_CD19 (v)"}, {"Time", ""}}),
      PanelFile("/exp/", "b.fcs", {{"Y89Di", "89Y_CD44"}, {"Nd142Di", "142Nd_CD19 (v)"}, {"Time", ""}}),
  });
  const TMapping mapping = Rules(
      "short,long,new_short,new_long,match\n"
      "Nd142Di,,,CD19,exact\n"
      ",\" \\(v\\)$\",,,regex\n"
      ",(.+),,\\1 again,regex\n"
      "^Time$,,Time,,regex\n");
  const TPlanResult result = PlanMapping(mapping, panel, "r.csv");
  ASSERT_EQ(result.Plans.size(), 2U);
  EXPECT_THAT(result.Plans[0].Changes,
              ElementsAre(TNameChange{1, {"Y89Di", "89Y_CD44 (v)"}, {"Y89Di", "89Y_CD44"}},
                          TNameChange{2, {"Nd142Di", "142Nd_CD19 (v)"}, {"Nd142Di", "CD19"}}));
  // The third row matches every label, but the second was first where both match.
  EXPECT_THAT(result.Plans[1].Changes,
              ElementsAre(TNameChange{1, {"Y89Di", "89Y_CD44"}, {"Y89Di", "89Y_CD44 again"}},
                          TNameChange{2, {"Nd142Di", "142Nd_CD19 (v)"}, {"Nd142Di", "CD19"}}));
  std::vector<std::pair<int64_t, size_t>> hits;
  for (const TRuleHit& hit : result.Hits) hits.emplace_back(hit.LineNumber, hit.File);
  EXPECT_THAT(hits, ElementsAre(std::pair<int64_t, size_t>{3, 0}, std::pair<int64_t, size_t>{2, 0},
                                std::pair<int64_t, size_t>{5, 0}, std::pair<int64_t, size_t>{4, 1},
                                std::pair<int64_t, size_t>{2, 1}, std::pair<int64_t, size_t>{5, 1}));
}

TEST(TNamePatternTest, MalformedRowsAndEmptyShortNamesAreRefused) {
  const struct {
    const char* Name;
    const char* Csv;
    const char* Message;
  } parsing[] = {
      {"unknown match", "short,long,new_short,new_long,match\nFL1,,X,,glob\n",
       "r.csv line 2: the match \"glob\" is neither exact nor regex"},
      {"no pattern", "short,long,new_short,new_long,match\n,,X,,regex\n",
       "r.csv line 2: the regex rule has no pattern in its short or long cell"},
      {"malformed pattern", "short,long,new_short,new_long,match\n(FL,,X,,regex\n",
       "r.csv line 2: the pattern \"(FL\" is no regular expression: missing ): (FL"},
      {"group the pattern lacks", "short,long,new_short,new_long,match\nFL,,\\1,,regex\n",
       "r.csv line 2: the replacement \"\\1\" does not fit the pattern \"FL\": Rewrite schema requests 1 matches, but "
       "the regexp only has 0 parenthesized subexpressions."},
      {"match in a per-file mapping", "file,index,short,long,new_short,new_long,match\n",
       "r.csv line 1: unknown column \"match\"; a mapping has the columns file,index,short,long,new_short,new_long "
       "(one row per file and parameter) or short,long,new_short,new_long (rules)"},
  };
  for (const auto& c : parsing) {
    SCOPED_TRACE(c.Name);
    EXPECT_THAT([&] { Rules(c.Csv); }, ThrowsMessage<EBatchError>(StrEq(c.Message)));
  }
  const TPanel panel = BuildPanel({PanelFile("/exp/", "a.fcs", {{"FL1-A", ""}})});
  EXPECT_THAT([&] { PlanNames(Rules("short,long,new_short,new_long,match\n.*,,,,regex\n"), panel, "r.csv"); },
              ThrowsMessage<EBatchError>(StrEq("r.csv line 2: the rule would leave parameter 1 of /exp/a.fcs "
                                               "(\"FL1-A\" / \"\") without a short name")));
  // A reason column is for the reader: it changes nothing.
  EXPECT_THAT(Rules("short,long,new_short,new_long,reason\nFL1-A,,FITC-A,,spelling\n").Rows.size(), 1U);
}

}  // namespace
