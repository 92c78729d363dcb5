// Find and Replace over the panel's names: plain text and patterns, short names for every
// file, long names for some, and what it refuses.
#include "batch/plan/findreplace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch/text/errors.h"
#include "tests/support/panelfixture.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

// Three runs of one panel; r lacks FL2-A. No name differs, so nothing is suggested.
TPanelTable ThreeRuns() {
  return TPanelTable(BuildPanel({
      testsupport::PanelFile("", "p.fcs", {{"FSC-A", ""}, {"FL1-A", "CD3 FITC"}, {"FL2-A", "CD8 PE"}}),
      testsupport::PanelFile("", "q.fcs", {{"FSC-A", ""}, {"FL1-A", "CD3 FITC"}, {"FL2-A", "CD8 PE"}}),
      testsupport::PanelFile("", "r.fcs", {{"FSC-A", ""}, {"FL1-A", "CD3 FITC"}}),
  }));
}

// The names a save would give the file in column, as "short/long" joined by ", ".
std::string SavedNames(const TPanelTable& table, size_t column) {
  std::string text;
  for (size_t parIndex = 0; parIndex < table.File(column).Parameters.size(); ++parIndex) {
    const TPanelParameter names = table.NamesAfterSave(column, parIndex);
    text += (text.empty() ? "" : ", ") + names.ShortName + "/" + names.LongName;
  }
  return text;
}

TFindReplace Request(std::string find, std::string replacement, bool regex, bool shortNames, bool longNames) {
  TFindReplace request;
  request.Find = std::move(find);
  request.Replacement = std::move(replacement);
  request.Regex = regex;
  request.ShortNames = shortNames;
  request.LongNames = longNames;
  return request;
}

TEST(TFindReplaceTest, ReplacesTheNamesAsMappingPatternsDo) {
  struct TCase {
    const char* Name;
    TFindReplace Request;
    std::vector<std::string> Saved;  // p, q, r
    size_t ShortNames;
    size_t LongNames;
    size_t Files;
  };
  const std::vector<TCase> cases = {
      {"plain text in long names",
       Request("FITC", "BB515", false, false, true),
       {"FSC-A/, FL1-A/CD3 BB515, FL2-A/CD8 PE", "FSC-A/, FL1-A/CD3 BB515, FL2-A/CD8 PE", "FSC-A/, FL1-A/CD3 BB515"},
       0, 3, 3},
      {"plain text is no pattern, and its replacement no rewrite",
       Request("CD. ", "\\1", false, false, true),
       {"FSC-A/, FL1-A/CD3 FITC, FL2-A/CD8 PE", "FSC-A/, FL1-A/CD3 FITC, FL2-A/CD8 PE", "FSC-A/, FL1-A/CD3 FITC"},
       0, 0, 0},
      {"plain text with a backslash in the replacement",
       Request(" ", "\\", false, false, true),
       {"FSC-A/, FL1-A/CD3\\FITC, FL2-A/CD8\\PE", "FSC-A/, FL1-A/CD3\\FITC, FL2-A/CD8\\PE", "FSC-A/, FL1-A/CD3\\FITC"},
       0, 5, 3},
      {"plain text matches case unless told not to",
       [] {
         TFindReplace request = Request("cd", "Ab", false, false, true);
         request.MatchCase = false;
         return request;
       }(),
       {"FSC-A/, FL1-A/Ab3 FITC, FL2-A/Ab8 PE", "FSC-A/, FL1-A/Ab3 FITC, FL2-A/Ab8 PE", "FSC-A/, FL1-A/Ab3 FITC"},
       0, 5, 3},
      {"plain text of another case finds nothing", Request("cd", "Ab", false, false, true),
       {"FSC-A/, FL1-A/CD3 FITC, FL2-A/CD8 PE", "FSC-A/, FL1-A/CD3 FITC, FL2-A/CD8 PE", "FSC-A/, FL1-A/CD3 FITC"},
       0, 0, 0},
      {"a pattern with group references",
       Request("^CD(\\d+) (\\w+)$", "\\2-CD\\1 (\\0)", true, false, true),
       {"FSC-A/, FL1-A/FITC-CD3 (CD3 FITC), FL2-A/PE-CD8 (CD8 PE)",
        "FSC-A/, FL1-A/FITC-CD3 (CD3 FITC), FL2-A/PE-CD8 (CD8 PE)", "FSC-A/, FL1-A/FITC-CD3 (CD3 FITC)"},
       0, 5, 3},
      {"every match of a pattern is replaced", Request("[0-9]", "#", true, false, true),
       {"FSC-A/, FL1-A/CD# FITC, FL2-A/CD# PE", "FSC-A/, FL1-A/CD# FITC, FL2-A/CD# PE", "FSC-A/, FL1-A/CD# FITC"},
       0, 5, 3},
      {"short names change for every file holding the channel", Request("FL2", "YG2", false, true, false),
       {"FSC-A/, FL1-A/CD3 FITC, YG2-A/CD8 PE", "FSC-A/, FL1-A/CD3 FITC, YG2-A/CD8 PE", "FSC-A/, FL1-A/CD3 FITC"},
       1, 0, 2},
      {"short and long names", Request("-A$|FITC", "", true, true, true),
       {"FSC/, FL1/CD3 , FL2/CD8 PE", "FSC/, FL1/CD3 , FL2/CD8 PE", "FSC/, FL1/CD3 "}, 3, 3, 3},
      {"a name the replacement would empty keeps its own", Request("^.*$", "", true, true, true),
       {"FSC-A/, FL1-A/CD3 FITC, FL2-A/CD8 PE", "FSC-A/, FL1-A/CD3 FITC, FL2-A/CD8 PE", "FSC-A/, FL1-A/CD3 FITC"},
       0, 0, 0},
      {"a pattern may name an empty long name", Request("^$", "none", true, false, true),
       {"FSC-A/none, FL1-A/CD3 FITC, FL2-A/CD8 PE", "FSC-A/none, FL1-A/CD3 FITC, FL2-A/CD8 PE",
        "FSC-A/none, FL1-A/CD3 FITC"},
       0, 3, 3},
      {"nothing to find", Request("", "x", true, true, true),
       {"FSC-A/, FL1-A/CD3 FITC, FL2-A/CD8 PE", "FSC-A/, FL1-A/CD3 FITC, FL2-A/CD8 PE", "FSC-A/, FL1-A/CD3 FITC"},
       0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPanelTable table = ThreeRuns();
    const TFindReplacePlan plan = PlanFindReplace(table, c.Request);
    EXPECT_EQ(plan.ShortNames, c.ShortNames);
    EXPECT_EQ(plan.LongNames, c.LongNames);
    EXPECT_EQ(plan.Files, c.Files);
    ApplyFindReplace(table, plan);
    EXPECT_EQ((std::vector<std::string>{SavedNames(table, 0), SavedNames(table, 1), SavedNames(table, 2)}), c.Saved);
  }
}

TEST(TFindReplaceTest, PlanningChangesNothing) {
  const TPanelTable table = ThreeRuns();
  const TFindReplacePlan plan = PlanFindReplace(table, Request("FL", "BL", false, true, true));
  EXPECT_EQ(plan.Names(), 2U);
  EXPECT_THAT(plan.Rows, ElementsAre(1, 2));
  EXPECT_EQ(SavedNames(table, 0), "FSC-A/, FL1-A/CD3 FITC, FL2-A/CD8 PE");
}

TEST(TFindReplaceTest, SelectedFilesLimitLongNamesButNotShortNames) {
  TPanelTable table = ThreeRuns();
  TFindReplace request = Request("^FL1-A$|FITC", "BB515", true, true, true);
  request.LongNameColumns = std::vector<size_t>{1};
  const TFindReplacePlan plan = PlanFindReplace(table, request);
  EXPECT_EQ(plan.ShortNames, 1U);
  EXPECT_EQ(plan.LongNames, 1U);
  EXPECT_EQ(plan.Files, 3U);
  ApplyFindReplace(table, plan);
  EXPECT_EQ(SavedNames(table, 0), "FSC-A/, BB515/CD3 FITC, FL2-A/CD8 PE");
  EXPECT_EQ(SavedNames(table, 1), "FSC-A/, BB515/CD3 BB515, FL2-A/CD8 PE");
  EXPECT_EQ(SavedNames(table, 2), "FSC-A/, BB515/CD3 FITC");
  // The one file's long name is its own; the row shares none.
  const size_t row = testsupport::RowOf(table, "FL1-A");
  EXPECT_EQ(table.NewLongName(row), "");
  EXPECT_TRUE(table.HasFileLongName(row, 1));
}

// Names that come out alike in every file holding the channel become the row's shared name,
// and a shared name is replaced with them, as though typed into the row's cell.
TEST(TFindReplaceTest, LongNamesOfEveryFileStayShared) {
  TPanelTable table = ThreeRuns();
  const size_t fl1 = testsupport::RowOf(table, "FL1-A");
  const size_t fl2 = testsupport::RowOf(table, "FL2-A");
  table.SetNewLongName(fl2, "CD8 BV421");
  ApplyFindReplace(table, PlanFindReplace(table, Request("CD(\\d)", "CD\\1+", true, false, true)));
  EXPECT_EQ(table.NewLongName(fl1), "CD3+ FITC");
  EXPECT_EQ(table.NewLongName(fl2), "CD8+ BV421");
  for (size_t column = 0; column < table.FileCount(); ++column) {
    EXPECT_FALSE(table.HasFileLongName(fl1, column)) << column;
    EXPECT_FALSE(table.HasFileLongName(fl2, column)) << column;
  }
  EXPECT_FALSE(table.IsSuggestion(fl1, TNameField::Long));

  // A file of its own changes alone.
  table.SetFileLongName(fl1, 2, "CD3 BB515");
  ApplyFindReplace(table, PlanFindReplace(table, Request("BB515", "FITC", false, false, true)));
  EXPECT_EQ(table.NewLongName(fl1), "CD3+ FITC");
  EXPECT_EQ(table.ShownLongName(fl1, 2), "CD3 FITC");
}

TEST(TFindReplaceTest, NamesAreMatchedAsBytes) {
  TPanelTable table(BuildPanel({testsupport::PanelFile("", "p.fcs", {{"FL1", "CD3 \xB5m"}}),
                                testsupport::PanelFile("", "q.fcs", {{"FL1", "CD3 \xB5m"}})}));
  ApplyFindReplace(table, PlanFindReplace(table, Request("\xB5", "u", false, false, true)));
  EXPECT_EQ(SavedNames(table, 0), "FL1/CD3 um");
  ApplyFindReplace(table, PlanFindReplace(table, Request("^(.)D. (.)", "\\2\\1", true, false, true)));
  EXPECT_EQ(SavedNames(table, 1), "FL1/uCm");
}

TEST(TFindReplaceTest, RefusesWhatAMappingRowWouldRefuse) {
  const TPanelTable table = ThreeRuns();
  EXPECT_THAT([&] { PlanFindReplace(table, Request("CD(3", "x", true, true, true)); },
              ThrowsMessage<EBatchError>(StrEq("the pattern \"CD(3\" is no regular expression: missing ): CD(3")));
  EXPECT_THAT([&] { PlanFindReplace(table, Request("CD(3)", "\\2", true, true, true)); },
              ThrowsMessage<EBatchError>(
                  StrEq("the replacement \"\\2\" does not fit the pattern \"CD(3)\": Rewrite schema requests 2 "
                        "matches, but the regexp only has 1 parenthesized subexpressions.")));
  // Plain text is never a bad pattern.
  EXPECT_THAT(PlanFindReplace(table, Request("CD(3", "\\2", false, true, true)).Edits, IsEmpty());
}

}  // namespace
