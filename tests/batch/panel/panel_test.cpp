// The panel across files: reading names only, grouping, every kind of difference, and the
// files that cannot be read.
#include "batch/panel/panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/corpus.h"
#include "tests/support/faultsystem.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/panelfixture.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::NamedDataset;
using testsupport::TTempDir;

const std::vector<TPanelParameter> kReference = {{"FSC-A", ""}, {"SSC-A", ""}, {"CD8", "CD8 PE"}, {"HLA-DR", ""}};

// One file of each kind of difference, a file that is not FCS and one that is missing.
class TPanelSetTest : public testing::Test {
protected:
  void SetUp() override {
    Write("a.fcs", kReference);
    Write("b.fcs", kReference);
    Write("c.fcs", {{"FSC-A", ""}, {"SSC-A", ""}, {"CD8a", "CD8 PE"}, {"HLADR", ""}});
    Write("d.fcs", {{"FSC-A", ""}, {"SSC-A", ""}, {"CD8", "CD8 FITC"}, {"HLA-DR", ""}});
    Write("e.fcs", {{"FSC-A", ""}, {"CD8", "CD8 PE"}, {"SSC-A", ""}, {"HLA-DR", ""}});
    Write("f.fcs", {{"FSC-A", ""}, {"SSC-A", ""}, {"CD8", "CD8 PE"}});
    paths_.push_back(dir_.Write("g.fcs", "not a cytometry file at all, but long enough to hold a HEADER of fifty-eight"));
    paths_.push_back((dir_.Path() / "missing.fcs").string());
  }

  void Write(const std::string& name, const std::vector<TPanelParameter>& names) {
    paths_.push_back(dir_.Write(name, NamedDataset(names, 1).Build()));
  }

  TPanel Read() const { return ReadPanel(FindFcsFiles(paths_)); }

  TTempDir dir_;
  std::vector<std::string> paths_;
};

TEST_F(TPanelSetTest, GroupsFilesByTheirOrderedShortNamesAndKeepsFailures) {
  const TPanel panel = Read();
  ASSERT_EQ(panel.Files.size(), 8U);
  EXPECT_EQ(panel.Files[0].Parameters, kReference);
  ASSERT_EQ(panel.Groups.size(), 4U);
  EXPECT_THAT(panel.Groups[0].Files, ElementsAre(0, 1, 3));
  EXPECT_THAT(panel.Groups[0].ShortNames, ElementsAre("FSC-A", "SSC-A", "CD8", "HLA-DR"));
  EXPECT_THAT(panel.Groups[1].Files, ElementsAre(2));
  EXPECT_THAT(panel.Groups[2].Files, ElementsAre(4));
  EXPECT_THAT(panel.Groups[3].Files, ElementsAre(5));

  const std::string notFcs = paths_[6];
  EXPECT_EQ(panel.Files[6].Error, "File " + notFcs + " does not look like FCS file!");
  EXPECT_THAT(panel.Files[6].Messages, ElementsAre("File " + notFcs + " does not look like FCS file!"));
  EXPECT_EQ(panel.Files[7].Error, "Cannot open " + paths_[7]);
  EXPECT_THAT(panel.Files[7].Parameters, IsEmpty());
}

TEST_F(TPanelSetTest, ReportsEachKindOfDifferenceWithItsFiles) {
  const TPanel panel = Read();
  ASSERT_EQ(panel.Differences.size(), 5U);

  const TDifference& spelling = panel.Differences[0];
  EXPECT_EQ(spelling.Kind, TDifferenceKind::Spelling);
  EXPECT_EQ(spelling.Field, TNameField::Short);
  EXPECT_EQ(spelling.SpellingKey, "HLADR");
  EXPECT_EQ(spelling.ShortName, "");
  EXPECT_EQ(spelling.LongName, "");
  EXPECT_THAT(spelling.Names, ElementsAre("HLA-DR", "HLADR"));
  EXPECT_THAT(spelling.NameFiles, ElementsAre(ElementsAre(0, 1, 3, 4), ElementsAre(2)));
  EXPECT_EQ(spelling.Suggestion, "HLA-DR");

  const TDifference& label = panel.Differences[1];
  EXPECT_EQ(label.Kind, TDifferenceKind::Label);
  EXPECT_EQ(label.ShortName, "CD8");
  EXPECT_EQ(label.SpellingKey, "");
  EXPECT_EQ(label.LongName, "");
  EXPECT_THAT(label.Names, ElementsAre("CD8 PE", "CD8 FITC"));
  EXPECT_THAT(label.NameFiles, ElementsAre(ElementsAre(0, 1, 4, 5), ElementsAre(3)));

  const TDifference& shortName = panel.Differences[2];
  EXPECT_EQ(shortName.Kind, TDifferenceKind::ShortName);
  EXPECT_EQ(shortName.LongName, "CD8 PE");
  EXPECT_EQ(shortName.ShortName, "");
  EXPECT_THAT(shortName.Names, ElementsAre("CD8", "CD8a"));
  EXPECT_THAT(shortName.NameFiles, ElementsAre(ElementsAre(0, 1, 4, 5), ElementsAre(2)));

  EXPECT_EQ(panel.Differences[3].Kind, TDifferenceKind::Layout);
  EXPECT_EQ(panel.Differences[3].Group, 2U);
  EXPECT_EQ(panel.Differences[3].Detail, "CD8 is channel 2, in the first group channel 3");
  EXPECT_EQ(panel.Differences[4].Kind, TDifferenceKind::Layout);
  EXPECT_EQ(panel.Differences[4].Group, 3U);
  EXPECT_EQ(panel.Differences[4].Detail, "3 channels, the first group has 4");

  EXPECT_EQ(SuggestedNames(panel, {"HLADR", ""}), (TPanelParameter{"HLA-DR", ""}));
  EXPECT_EQ(SuggestedNames(panel, {"CD8a", "CD8 PE"}), (TPanelParameter{"CD8a", "CD8 PE"}));
}

TEST(SpellingKeyTest, IgnoresCaseSpacesDashesAndUnderscores) {
  struct TCase {
    const char* Name;
    const char* A;
    const char* B;
    bool Same;
  };
  const std::vector<TCase> cases = {
      {"Dash", "HLA-DR", "HLADR", true},       {"Case", "CD33", "cd33", true},
      {"Underscore", "FITC_A", "fitc-a", true}, {"Space", "CD 45", "CD45", true},
      {"Letter", "CD8", "CD8a", false},         {"Dot", "CD8.1", "CD81", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SpellingKey(c.A) == SpellingKey(c.B), c.Same);
  }
  const auto panel = BuildPanel({testsupport::PanelFile("", "a", {{"cd33", "Cd 33"}}), testsupport::PanelFile("", "b", {{"CD33", "CD33"}}),
                                 testsupport::PanelFile("", "c", {{"CD33", "CD33"}})});
  ASSERT_GE(panel.Differences.size(), 2U);
  EXPECT_EQ(panel.Differences[0].Suggestion, "CD33");
  EXPECT_EQ(panel.Differences[1].Field, TNameField::Long);
  EXPECT_EQ(panel.Differences[1].Suggestion, "CD33");
}

// Two channels of one detector under one long name in every file is how instruments
// write Height and Area; only names that differ between files are differences.
TEST(BuildPanelTest, NamesThatDifferOnlyWithinEachFileAreNoDifference) {
  const std::vector<TPanelParameter> sameInEach = {{"FL1-Height", "530/30"}, {"FL1-Area", "530/30"}};
  const auto alike = BuildPanel({testsupport::PanelFile("", "a", sameInEach), testsupport::PanelFile("", "b", sameInEach)});
  EXPECT_TRUE(alike.Differences.empty());

  const auto differing =
      BuildPanel({testsupport::PanelFile("", "a", sameInEach), testsupport::PanelFile("", "b", {{"FL1-H", "530/30"}, {"FL1-A", "530/30"}})});
  ASSERT_FALSE(differing.Differences.empty());
  EXPECT_EQ(differing.Differences[0].Kind, TDifferenceKind::ShortName);
  EXPECT_EQ(differing.Differences[0].LongName, "530/30");
}

TEST(FindFcsFilesTest, SearchesFoldersForFilesBeginningWithFcsWhateverTheirExtension) {
  TTempDir dir;
  const std::string fcs = NamedDataset(kReference, 1).Build();
  fs::create_directories(dir.Path() / "run1" / "deep");
  dir.Write("run1/tube.LMD", fcs);
  dir.Write("run1/deep/tube.001", fcs);
  dir.Write("run1/notes.txt", "FC but not more");
  dir.Write("run1/a.fcs", "xFCS");
  dir.Write("lone.csv", "not FCS");
  const auto found = FindFcsFiles({(dir.Path() / "run1").string(), (dir.Path() / "lone.csv").string()});
  ASSERT_EQ(found.size(), 3U);
  EXPECT_EQ(found[0].Relative, "deep/tube.001");
  // Joined with "/" on every system.
  EXPECT_EQ(found[0].Path, (dir.Path() / "run1" / "deep" / "tube.001").generic_string());
  EXPECT_EQ(found[1].Relative, "tube.LMD");
  EXPECT_EQ(found[2].Relative, "lone.csv");
}

// The search reads each file's first bytes through the system it is handed: a file it
// cannot read there is listed as failed with that system's reason, the others as found.
TEST(FindFcsFilesTest, AFileTheSystemCannotReadIsListedWithItsReason) {
  TTempDir dir;
  const std::string fcs = NamedDataset(kReference, 1).Build();
  fs::create_directories(dir.Path() / "run1");
  // The search names what it finds with "/" on every system, and opens it (and says why it
  // could not) by the path the folder's listing gives, in this system's spelling.
  const std::string good = fs::path(dir.Write("run1/a.fcs", fcs)).generic_string();
  const std::string opened = (dir.Path() / "run1" / "b.fcs").string();
  const std::string bad = fs::path(dir.Write("run1/b.fcs", fcs)).generic_string();
  testsupport::TFaultSystem failing;
  failing.FailReads(opened, 0, std::errc::io_error);
  const auto found = FindFcsFiles({(dir.Path() / "run1").string()}, failing);
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].Path, good);
  EXPECT_EQ(found[0].Error, "");
  EXPECT_EQ(found[1].Path, bad);
  EXPECT_EQ(found[1].Error, SystemMessage("Cannot read", opened, std::make_error_code(std::errc::io_error)));
}

TEST(ReadPanelTest, ReadsTheWholeCorpusAndListsFailuresWithTheirErrors) {
  TOLVINK_NEEDS_CORPUS();
  const auto found = FindFcsFiles({testsupport::CorpusDir()});
  ASSERT_GE(found.size(), 10U);
  size_t progressCalls = 0;
  const TPanel panel = ReadPanel(found, [&](size_t done, size_t total) {
    ++progressCalls;
    EXPECT_EQ(total, found.size());
    return done <= total;
  });
  EXPECT_EQ(progressCalls, found.size());
  ASSERT_EQ(panel.Files.size(), found.size());
  size_t read = 0;
  for (const TPanelFile& file : panel.Files) {
    SCOPED_TRACE(file.Path);
    // A file may read with no parameters at all (keywords the reader cannot match).
    if (file.Failed()) {
      EXPECT_THAT(file.Parameters, IsEmpty());
    } else {
      ++read;
    }
  }
  EXPECT_GT(read, found.size() / 2);
  size_t grouped = 0;
  for (const TPanelGroup& group : panel.Groups) grouped += group.Files.size();
  EXPECT_EQ(grouped, read);
}

TEST(ReadPanelTest, StopsWhenProgressSaysSo) {
  TTempDir dir;
  const std::string a = dir.Write("a.fcs", NamedDataset(kReference, 1).Build());
  const std::string b = dir.Write("b.fcs", NamedDataset(kReference, 1).Build());
  const TPanel panel = ReadPanel(FindFcsFiles({a, b}), [](size_t, size_t) { return false; });
  EXPECT_EQ(panel.Files.size(), 1U);
}

}  // namespace
