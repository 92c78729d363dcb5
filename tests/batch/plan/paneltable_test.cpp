// The panel as the window edits it: rows matched across files, the kind of each cell, the
// suggestions filled in, shared and per-file edits, and the plans and mappings they give.
#include "batch/plan/paneltable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "tests/support/panelfixture.h"

namespace {

using testsupport::FivePanel;
using testsupport::RowOf;
using enum testsupport::TFivePanelColumn;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

TPanelFile File(const std::string& path, std::vector<TPanelParameter> names) {
  return testsupport::PanelFile("", path, std::move(names));
}

std::vector<std::string> Channels(const TPanelTable& table) {
  std::vector<std::string> channels;
  for (size_t row = 0; row < table.ChannelCount(); ++row) channels.push_back(table.Channel(row));
  return channels;
}

TMapping Mapping(const std::string& csv) { return ParseMapping(ReadCsv(csv), "m.csv", "."); }

TEST(TPanelTableTest, MatchesChannelsBySuggestedNameInTheLargestGroupsOrder) {
  const TPanelTable table(FivePanel());
  ASSERT_EQ(table.FileCount(), 5U);
  EXPECT_EQ(table.FileIndex(kF), 5U);
  EXPECT_EQ(table.File(kF).Path, "run2/f.fcs");
  EXPECT_THAT(Channels(table), ElementsAre("FSC-A", "FITC-A", "PE-A", "CD4", "CD4a", "Time"));
  EXPECT_EQ(table.ParIndex(1, kC), 1);  // "fitc-a" shares the row of "FITC-A"
  EXPECT_EQ(table.OwnNames(1, kC), (TPanelParameter{"fitc-a", "CD3"}));
  EXPECT_EQ(table.ParIndex(3, kD), -1);
  EXPECT_EQ(table.ParIndex(4, kD), 3);
  EXPECT_EQ(table.ParIndex(5, kF), 4);
  EXPECT_EQ(table.OwnNames(5, kA), (TPanelParameter{}));
}

TEST(TPanelTableTest, OrdersChannelsOutsideTheLargestGroupAsFirstSeen) {
  struct TCase {
    const char* Name;
    std::vector<TPanelFile> Files;
    std::vector<std::string> Channels;
  };
  const std::vector<TCase> cases = {
      {"group order wins over the first file's",
       {File("p", {{"B", ""}, {"A", ""}, {"C", ""}}), File("q", {{"A", ""}, {"B", ""}}),
        File("r", {{"A", ""}, {"B", ""}})},
       {"A", "B", "C"}},
      {"later files, then their parameter order",
       {File("p", {{"A", ""}}), File("q", {{"A", ""}}), File("r", {{"Z", ""}, {"A", ""}, {"Y", ""}}),
        File("s", {{"X", ""}})},
       {"A", "Z", "Y", "X"}},
      {"case and dashes share a row",
       {File("p", {{"FITC-A", ""}}), File("q", {{"FITC-A", ""}}), File("r", {{"fitc_a", ""}})},
       {"FITC-A"}},
      {"a name a file holds twice keeps two rows",
       {File("p", {{"FL1", "A"}, {"fl1", "B"}}), File("q", {{"FL1", "A"}})},
       {"FL1", "fl1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPanelTable table(BuildPanel(c.Files));
    EXPECT_EQ(Channels(table), c.Channels);
  }
  const TPanelTable twice(BuildPanel(cases[3].Files));
  EXPECT_EQ(twice.ParIndex(0, 0), 0);
  EXPECT_EQ(twice.ParIndex(1, 0), 1);
  EXPECT_EQ(twice.ParIndex(1, 1), -1);
  EXPECT_FALSE(twice.IsSuggestion(1, TNameField::Short));
  EXPECT_THAT(twice.Plans()[0].Changes, IsEmpty());
}

TEST(TPanelTableTest, GivesEachCellItsKindAndExplanation) {
  const TPanelTable table(FivePanel());
  struct TCase {
    const char* Name;
    std::string Channel;
    size_t Column;
    TCellKind Kind;
    std::string Explanation;
  };
  const std::vector<TCase> cases = {
      {"same", "PE-A", kA, TCellKind::Same, ""},
      {"short spelling", "FITC-A", kC, TCellKind::Spelling, "Spelling: \"fitc-a\" here, \"FITC-A\" in 4 files"},
      {"long spelling", "FITC-A", kD, TCellKind::Spelling, "Spelling: long name \"cd3\" here, \"CD3\" in 4 files"},
      {"label", "PE-A", kC, TCellKind::Label, "Label: \"CD8 FITC\" here, \"CD8 PE\" in 4 files"},
      {"short name", "CD4a", kD, TCellKind::ShortName, "Short name: \"CD4 APC\" is \"CD4\" in 4 files, \"CD4a\" here"},
      {"missing", "CD4", kD, TCellKind::Missing, "Missing: no channel \"CD4\" in this file"},
      {"missing extra channel", "Time", kA, TCellKind::Missing, "Missing: no channel \"Time\" in this file"},
      {"the extra channel itself", "Time", kF, TCellKind::Same, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t row = RowOf(table, c.Channel);
    EXPECT_EQ(table.Kind(row, c.Column), c.Kind);
    EXPECT_EQ(table.Explanation(row, c.Column), c.Explanation);
  }
}

TEST(TPanelTableTest, ACellOfSeveralKindsShowsTheOneToDecideFirst) {
  // c spells FL2 otherwise and labels it otherwise; d knows "CD8" as FL3.
  const std::vector<TPanelParameter> usual = {{"FL1", "CD3"}, {"FL2", "CD4"}};
  const std::vector<TPanelParameter> other = {{"FL1", "CD3"}, {"FL3", "CD8"}};
  const TPanelTable table(BuildPanel({File("a", usual), File("b", usual), File("c", {{"FL1", "CD3"}, {"fl2", "CD8"}}),
                                      File("d", other), File("e", other), File("f", other)}));
  const size_t row = RowOf(table, "FL2");
  EXPECT_EQ(table.Kind(row, 2), TCellKind::Label);
  EXPECT_EQ(table.Explanation(row, 2),
            "Label: \"CD8\" here, \"CD4\" in 2 files; Short name: \"CD8\" is \"FL3\" in 3 files, \"fl2\" here; "
            "Spelling: \"fl2\" here, \"FL2\" in 2 files");
}

TEST(TPanelTableTest, FillsInTheSuggestedNamesOfRowsThatDifferInSpelling) {
  const TPanelTable table(FivePanel());
  struct TCase {
    std::string Channel;
    std::string NewShort;
    std::string NewLong;
  };
  const std::vector<TCase> cases = {
      {"FSC-A", "", ""}, {"FITC-A", "FITC-A", "CD3"}, {"PE-A", "", ""}, {"CD4", "", ""}, {"CD4a", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Channel);
    const size_t row = RowOf(table, c.Channel);
    EXPECT_EQ(table.NewShortName(row), c.NewShort);
    EXPECT_EQ(table.NewLongName(row), c.NewLong);
    EXPECT_EQ(table.IsSuggestion(row, TNameField::Short), !c.NewShort.empty());
    EXPECT_EQ(table.IsSuggestion(row, TNameField::Long), !c.NewLong.empty());
  }
  // A long name only some files have is no spelling to fix.
  const TPanelTable partly(
      BuildPanel({File("a", {{"FL1", "CD3"}}), File("b", {{"FL1", "cd3"}}), File("c", {{"FL1", ""}})}));
  EXPECT_EQ(partly.NewLongName(0), "");
  // The suggestions are what the command line suggests.
  EXPECT_EQ(table.MappingCsv(), PanelMapping(table.Panel()));
}

TEST(TPanelTableTest, SharedNamesReachEveryFileAndAFileOverrideWins) {
  TPanelTable table(FivePanel());
  const size_t row = RowOf(table, "PE-A");
  table.SetNewLongName(row, "CD8");
  table.SetNewShortName(row, "PE");
  EXPECT_FALSE(table.IsSuggestion(row, TNameField::Long));
  for (size_t column = 0; column < table.FileCount(); ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(table.ShownLongName(row, column), "CD8");
    EXPECT_TRUE(table.WillChange(row, column));
    EXPECT_EQ(table.NamesAfterSave(column, 2), (TPanelParameter{"PE", "CD8"}));
  }

  table.SetFileLongName(row, kC, "CD8 FITC");
  EXPECT_TRUE(table.HasFileLongName(row, kC));
  EXPECT_EQ(table.ShownLongName(row, kC), "CD8 FITC");
  EXPECT_EQ(table.NamesAfterSave(kC, 2), (TPanelParameter{"PE", "CD8 FITC"}));
  EXPECT_EQ(table.ShownLongName(row, kA), "CD8");
  table.SetNewLongName(row, "CD8a");
  EXPECT_EQ(table.ShownLongName(row, kC), "CD8 FITC");

  // The name the cell would show without it, and "", take the override away.
  table.SetFileLongName(row, kC, "CD8a");
  EXPECT_FALSE(table.HasFileLongName(row, kC));
  table.SetFileLongName(row, kC, "X");
  table.SetFileLongName(row, kC, "");
  EXPECT_FALSE(table.HasFileLongName(row, kC));
  table.SetNewLongName(row, "");
  table.SetFileLongName(row, kA, "CD8 PE");
  EXPECT_FALSE(table.HasFileLongName(row, kA));
  EXPECT_EQ(table.ShownLongName(row, kC), "CD8 FITC");

  // Changing a suggestion ends it; setting the same name again does not.
  const size_t fitc = RowOf(table, "FITC-A");
  table.SetNewShortName(fitc, "FITC-A");
  EXPECT_TRUE(table.IsSuggestion(fitc, TNameField::Short));
  table.SetNewShortName(fitc, "FITC");
  EXPECT_FALSE(table.IsSuggestion(fitc, TNameField::Short));

  EXPECT_THROW(table.SetFileLongName(RowOf(table, "CD4"), kD, "CD4"), std::out_of_range);
}

TEST(TPanelTableTest, PlansChangeOnlyNamesThatChangeAndKeepFailures) {
  const TPanelTable table(FivePanel());
  const std::vector<TFilePlan> plans = table.Plans();
  ASSERT_EQ(plans.size(), 6U);
  EXPECT_THAT(plans[0].Changes, IsEmpty());
  EXPECT_EQ(plans[0].Path, "a.fcs");
  EXPECT_THAT(plans[2].Changes, ElementsAre(TNameChange{2, {"fitc-a", "CD3"}, {"FITC-A", "CD3"}}));
  EXPECT_THAT(plans[3].Changes, ElementsAre(TNameChange{2, {"FITC-A", "cd3"}, {"FITC-A", "CD3"}}));
  EXPECT_EQ(plans[4].Error, "Cannot open e.fcs");
  EXPECT_THAT(plans[4].Changes, IsEmpty());
  for (const TFilePlan& plan : plans) {
    if (plan.Path != "e.fcs") {
      EXPECT_THAT(plan.Error, IsEmpty()) << plan.Path;
    }
  }
}

TEST(TPanelTableTest, RefusesAFileWhoseNewShortNamesWouldRepeatOne) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> NewShortNames;  // channel, new short name
    std::string Error;                                               // of d
  };
  const std::string tail = "; analysis tools reject a file with two parameters of one name";
  const std::vector<TCase> cases = {
      {"another case of a name kept", {{"CD4a", "fsc-a"}},
       "the new short name \"fsc-a\" would be given to parameters 1 and 4" + tail},
      {"two rows given one name", {{"PE-A", "FL"}, {"CD4a", "fl"}},
       "the new short name \"fl\" would be given to parameters 3 and 4" + tail},
      {"a name of its own", {{"CD4a", "CD4"}}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPanelTable table(FivePanel());
    for (const auto& [channel, name] : c.NewShortNames) table.SetNewShortName(RowOf(table, channel), name);
    const std::vector<TFilePlan> plans = table.Plans();
    EXPECT_EQ(plans[3].Error, c.Error);
    EXPECT_THAT(plans[3].Changes, testing::Not(IsEmpty()));
  }
}

TEST(TPanelTableTest, ExportedMappingImportsToTheSameNames) {
  TPanelTable edited(FivePanel());
  const size_t pe = RowOf(edited, "PE-A");
  edited.SetNewLongName(pe, "CD8");
  edited.SetFileLongName(pe, kC, "CD8 BV421");
  edited.SetNewShortName(RowOf(edited, "CD4a"), "CD4");
  edited.SetNewLongName(RowOf(edited, "Time"), "Time (s)");
  const std::string csv = edited.MappingCsv();

  TPanelTable imported(FivePanel());
  imported.SetNewLongName(RowOf(imported, "FSC-A"), "lost on import");
  imported.Import(Mapping(csv), "m.csv");
  // The same names; the reasons went with the suggestions, which an import ends.
  const auto names = [](const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    for (TCsvRow& row : ReadCsv(text)) rows.emplace_back(row.Fields.begin(), row.Fields.begin() + 6);
    return rows;
  };
  EXPECT_EQ(names(imported.MappingCsv()), names(csv));
  for (size_t column = 0; column < edited.FileCount(); ++column) {
    for (size_t i = 0; i < edited.File(column).Parameters.size(); ++i) {
      EXPECT_EQ(imported.NamesAfterSave(column, i), edited.NamesAfterSave(column, i)) << column << " " << i;
    }
  }
  // Names every file of a row gets are shared again; the others stay the file's own.
  EXPECT_EQ(imported.NewShortName(RowOf(imported, "FITC-A")), "FITC-A");
  EXPECT_FALSE(imported.IsSuggestion(RowOf(imported, "FITC-A"), TNameField::Short));
  EXPECT_EQ(imported.NewLongName(RowOf(imported, "FSC-A")), "");
  EXPECT_EQ(imported.NewShortName(RowOf(imported, "CD4a")), "CD4");
  EXPECT_EQ(imported.NewLongName(RowOf(imported, "Time")), "Time (s)");
  EXPECT_EQ(imported.NewLongName(pe), "");
  EXPECT_TRUE(imported.HasFileLongName(pe, kA));
  EXPECT_EQ(imported.ShownLongName(pe, kC), "CD8 BV421");

  const auto before = edited.Plans();
  const auto after = imported.Plans();
  ASSERT_EQ(after.size(), before.size());
  for (size_t f = 0; f < before.size(); ++f) {
    EXPECT_EQ(after[f].Changes, before[f].Changes) << f;
    EXPECT_EQ(after[f].Error, before[f].Error) << f;
  }
}

TEST(TPanelTableTest, ImportsRulesIntoTheSharedColumns) {
  TPanelTable table(FivePanel());
  table.Import(Mapping("short,long,new_short,new_long\nPE-A,,,CD8\nfitc-a,,FITC-A,\n"), "m.csv");
  EXPECT_EQ(table.NewLongName(RowOf(table, "PE-A")), "CD8");
  EXPECT_EQ(table.NewShortName(RowOf(table, "FITC-A")), "FITC-A");
  EXPECT_EQ(table.NewLongName(RowOf(table, "FITC-A")), "");
  EXPECT_EQ(table.ShownLongName(RowOf(table, "FITC-A"), kD), "cd3");
}

// What an undo needs: a row put back exactly, its suggestions italic again, its files' own
// names back, whatever was edited or imported in between.
TEST(TPanelTableTest, RestoredRowEditsPutARowBackAsItWas) {
  TPanelTable table(FivePanel());
  const size_t fitc = RowOf(table, "FITC-A");
  const size_t pe = RowOf(table, "PE-A");
  table.SetFileLongName(pe, kC, "CD8 BV421");
  const TPanelTable::TRowEdits fitcBefore = table.RowEdits(fitc);
  const TPanelTable::TRowEdits peBefore = table.RowEdits(pe);
  const std::string before = table.MappingCsv();

  table.SetNewShortName(fitc, "BB515-A");
  table.SetNewLongName(fitc, "CD3e");
  table.SetFileLongName(fitc, kD, "CD3 own");
  table.Import(Mapping("short,long,new_short,new_long\nPE-A,CD8 PE,YG1-A,\n"), "m.csv");
  EXPECT_NE(table.RowEdits(fitc), fitcBefore);
  EXPECT_NE(table.RowEdits(pe), peBefore);

  table.RestoreRowEdits(fitc, fitcBefore);
  table.RestoreRowEdits(pe, peBefore);
  EXPECT_EQ(table.RowEdits(fitc), fitcBefore);
  EXPECT_EQ(table.MappingCsv(), before);
  EXPECT_TRUE(table.IsSuggestion(fitc, TNameField::Short));
  EXPECT_TRUE(table.IsSuggestion(fitc, TNameField::Long));
  EXPECT_EQ(table.ShownLongName(pe, kC), "CD8 BV421");

  TPanelTable::TRowEdits narrow = fitcBefore;
  narrow.LongOverrides.pop_back();
  table.SetNewShortName(fitc, "X");
  EXPECT_THROW(table.RestoreRowEdits(fitc, narrow), std::invalid_argument);
  EXPECT_EQ(table.NewShortName(fitc), "X");
}

TEST(TPanelTableTest, AnImportErrorLeavesTheTableAsItWas) {
  struct TCase {
    const char* Name;
    std::string Csv;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"unknown file", "file,index,short,long,new_short,new_long\nnowhere.fcs,1,FSC-A,,X,\n",
       "m.csv line 2: nowhere.fcs is none of the files given"},
      {"index past the parameters", "file,index,short,long,new_short,new_long\na.fcs,9,FSC-A,,X,\n",
       "m.csv line 2: a.fcs has no parameter 9; it has 4"},
      {"names no longer the file's", "file,index,short,long,new_short,new_long\na.fcs,1,FSC-H,,X,\n",
       "m.csv line 2: parameter 1 of a.fcs is \"FSC-A\" / \"\" now, not \"FSC-H\" / \"\"; make the mapping again "
       "from the files as they are"},
      {"two names for one parameter", "short,long,new_short,new_long\nPE-A,,X,\nPE-A,CD8 PE,Y,\n",
       "m.csv line 3: parameter 3 of a.fcs gets \"Y\" / \"CD8 PE\" here but \"X\" / \"CD8 PE\" from line 2"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPanelTable table(FivePanel());
    table.SetFileLongName(RowOf(table, "PE-A"), kC, "CD8 BV421");
    const std::string before = table.MappingCsv();
    EXPECT_THAT([&] { table.Import(Mapping(c.Csv), "m.csv"); }, ThrowsMessage<EBatchError>(StrEq(c.Message)));
    EXPECT_EQ(table.MappingCsv(), before);
    EXPECT_TRUE(table.IsSuggestion(RowOf(table, "FITC-A"), TNameField::Short));
    EXPECT_TRUE(table.HasFileLongName(RowOf(table, "PE-A"), kC));
  }
}

}  // namespace

namespace {

// At ninety files from four studies the headers show what tells the files apart.
TEST(TPanelTableTest, ColumnTitlesLeaveOutWhatEveryFileNameShares) {
  const struct {
    const char* Name;
    std::vector<std::string> Relatives;
    std::vector<std::string> Titles;
  } cases[] = {
      {"long shared beginning and ending",
       {"batches/2025_07_26_AB_01_panel.fcs", "batches/2025_07_26_AB_02_panel.fcs"},
       {"...01...", "...02..."}},
      {"short shared parts stay", {"a.fcs", "run2/f.fcs"}, {"a.fcs", "run2/f.fcs"}},
      {"a shared ending alone", {"x_Specimen_001_Tube.fcs", "y_Specimen_001_Tube.fcs"}, {"x...", "y..."}},
      {"one file", {"batches/2025_07_26_AB_01.fcs"}, {"batches/2025_07_26_AB_01.fcs"}},
      {"one name within another", {"study/day1/tube.fcs", "study/day1/tube.fcs.bak"},
       {"...tube.fcs", "...tube.fcs.bak"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TPanelFile> files;
    for (const std::string& relative : c.Relatives) files.push_back(File(relative, {{"FSC-A", ""}}));
    const TPanelTable table(BuildPanel(files));
    for (size_t column = 0; column < c.Titles.size(); ++column) EXPECT_EQ(table.ColumnTitle(column), c.Titles[column]);
  }
}

}  // namespace
