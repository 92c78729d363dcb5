// The one rule that turns suggestions into names: the mapping `panel -o` writes and the
// panel window's table give every file the same names, and neither moves a time channel.
#include "batch/plan/suggestednames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch/text/csv.h"
#include "batch/plan/mapping.h"
#include "batch/plan/paneltable.h"
#include "batch/plan/plan.h"
#include "tests/support/panelfixture.h"

namespace {

using testing::IsEmpty;

// A file of integer data, the only kind in which the library finds a time channel.
TPanelFile IntegerFile(const std::string& relative, std::vector<TPanelParameter> names) {
  TPanelFile file = testsupport::PanelFile("/exp/", relative, std::move(names));
  file.DataType = 'I';
  return file;
}

// The plans of the mapping the command line writes for panel, as `apply` reads it back.
std::vector<TFilePlan> MappingPlans(const TPanel& panel) {
  const TMapping mapping = ParseMapping(ReadCsv(PanelMapping(panel)), "m.csv", "/exp");
  return PlanNames(mapping, panel, "m.csv");
}

TEST(SuggestedFileNamesTest, TheMappingAndTheWindowGiveTheSameNames) {
  const struct {
    const char* Name;
    std::vector<TPanelFile> Files;
    std::vector<std::vector<TNameChange>> Changes;  // one list per file
  } cases[] = {
      {"the time channel keeps a spelling of its own",
       {IntegerFile("a.fcs", {{"FSC-A", ""}, {"Time", ""}}), IntegerFile("b.fcs", {{"FSC-A", ""}, {"Time", ""}}),
        IntegerFile("c.fcs", {{"FSC-A", ""}, {"TIME", ""}})},
       {{}, {}, {}}},
      {"a spelling every file can take",
       {IntegerFile("a.fcs", {{"FITC-A", ""}}), IntegerFile("b.fcs", {{"FITC-A", ""}}),
        IntegerFile("c.fcs", {{"fitc-a", ""}})},
       {{}, {}, {{1, {"fitc-a", ""}, {"FITC-A", ""}}}}},
      {"one file of a row keeps its own short name, another takes the suggestion",
       {IntegerFile("a.fcs", {{"FL1-A", ""}, {"FL2-A", ""}}), IntegerFile("b.fcs", {{"FL1-A", ""}, {"FL2-A", ""}}),
        IntegerFile("c.fcs", {{"fl1-a", ""}, {"FL1-a", ""}}), IntegerFile("d.fcs", {{"fl1-a", ""}, {"FL2-A", ""}})},
       {{}, {}, {}, {{1, {"fl1-a", ""}, {"FL1-A", ""}}}}},
      {"a long name respelled in the files that have it",
       {IntegerFile("a.fcs", {{"FL1", "CD3"}}), IntegerFile("b.fcs", {{"FL1", "cd3"}}),
        IntegerFile("c.fcs", {{"FL1", ""}})},
       {{}, {{1, {"FL1", "cd3"}, {"FL1", "CD3"}}}, {}}},
      {"a time channel renamed in one file only is left as it is",
       {IntegerFile("a.fcs", {{"FSC-A", ""}, {"Time", ""}}), IntegerFile("b.fcs", {{"fsc-a", ""}, {"time", ""}})},
       {{}, {{1, {"fsc-a", ""}, {"FSC-A", ""}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPanel panel = BuildPanel(c.Files);
    const std::vector<TFilePlan> fromMapping = MappingPlans(panel);
    const TPanelTable table(panel);
    const std::vector<TFilePlan> fromWindow = table.Plans();
    ASSERT_EQ(fromMapping.size(), c.Changes.size());
    ASSERT_EQ(fromWindow.size(), c.Changes.size());
    for (size_t f = 0; f < c.Changes.size(); ++f) {
      SCOPED_TRACE(c.Files[f].Relative);
      EXPECT_EQ(fromMapping[f].Changes, c.Changes[f]);
      EXPECT_EQ(fromWindow[f].Changes, c.Changes[f]);
      EXPECT_THAT(fromMapping[f].Error, IsEmpty());
      EXPECT_THAT(fromWindow[f].Error, IsEmpty());
      // Neither asks about the time channel: no suggestion moves it.
      EXPECT_THAT(fromMapping[f].TimeChange, IsEmpty());
      EXPECT_THAT(fromWindow[f].TimeChange, IsEmpty());
    }
    // Names and reasons alike: what the window exports is what the command line writes.
    EXPECT_EQ(table.MappingCsv(), PanelMapping(panel));
  }
}

// Where a row's files get different names, each file that changes has the name as its own
// suggestion, with its reason, until the user gives the row a name.
TEST(SuggestedFileNamesTest, AFileOfARowThatDiffersHasItsOwnSuggestion) {
  const TPanel panel = BuildPanel({IntegerFile("a.fcs", {{"FL1", "CD3"}}), IntegerFile("b.fcs", {{"FL1", "cd3"}}),
                                   IntegerFile("c.fcs", {{"FL1", ""}})});
  const std::vector<TSuggestedNames> suggested = SuggestedFileNames(panel, TSuggestions(panel), 1);
  ASSERT_EQ(suggested.size(), 1U);
  EXPECT_EQ(suggested[0].Names, (TPanelParameter{"FL1", "CD3"}));
  EXPECT_THAT(suggested[0].ShortReason, IsEmpty());
  EXPECT_THAT(suggested[0].LongReason, testing::Not(IsEmpty()));

  TPanelTable table(panel);
  EXPECT_EQ(table.NewLongName(0), "");
  EXPECT_FALSE(table.IsSuggestion(0, TNameField::Long));
  EXPECT_TRUE(table.IsFileSuggestion(0, 1, TNameField::Long));
  EXPECT_FALSE(table.IsFileSuggestion(0, 0, TNameField::Long));
  EXPECT_EQ(table.ShownLongName(0, 1), "CD3");
  EXPECT_EQ(table.SuggestionReason(0, 1, TNameField::Long), suggested[0].LongReason);
  EXPECT_EQ(table.SuggestionReason(0, 0, TNameField::Long), "");

  // An undo puts the suggestion back as it was.
  const TPanelTable::TRowEdits before = table.RowEdits(0);
  table.SetNewLongName(0, "CD3 FITC");
  EXPECT_FALSE(table.IsFileSuggestion(0, 1, TNameField::Long));
  for (size_t column = 0; column < table.FileCount(); ++column) EXPECT_EQ(table.ShownLongName(0, column), "CD3 FITC");
  table.RestoreRowEdits(0, before);
  EXPECT_TRUE(table.IsFileSuggestion(0, 1, TNameField::Long));
  EXPECT_EQ(table.MappingCsv(), PanelMapping(panel));

  // A name the user gives the file itself is no suggestion.
  table.SetFileLongName(0, 1, "CD3 PE");
  EXPECT_FALSE(table.IsFileSuggestion(0, 1, TNameField::Long));
  EXPECT_EQ(table.SuggestionReason(0, 1, TNameField::Long), "");
}

}  // namespace
