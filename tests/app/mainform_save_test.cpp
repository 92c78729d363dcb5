// The window's Save, headless: the grid's names go into the file through a.fcs.tmp, which
// takes the place of a.fcs; failures say "Error : ..." and leave a.fcs as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/mainform.h"
#include "tests/app/fakedialogs.h"
#include "tests/app/mainformfixture.h"
#include "tests/app/gridcells.h"
#include "fcs/fcs.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/lockedfolder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testsupport::BuildChain;
using testsupport::MinimalDataset;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;

const std::string kSomethingAtTheName =
    "something already stands at that name (a file of yours, or one left by a save that was stopped); move it "
    "away and save again";

using TNames = std::vector<std::pair<std::string, std::string>>;

TNames NamesIn(const std::string& path, size_t dataSetIndex = 0) {
  TFCStream stream(path);
  TNames names;
  const TDataSet& dataSet = *stream.DataSets.at(dataSetIndex);
  for (int32_t i = 0; i < dataSet.ParCount(); ++i) names.emplace_back(dataSet.GetParShortName(i), dataSet.GetParLongName(i));
  return names;
}

// Two parameters, the second without $PnS, and a second dataset.
std::string TwoDatasets() {
  return BuildChain({MinimalDataset(2, 1).Key("$P1S", "Size").Data("ABCD"), MinimalDataset(1, 1).Data("EF")});
}

class TMainFormSaveTest : public TMainFormFixture {
protected:
  void Type(int row, int column, const char* text) { TypeInto(*form_->Grid, row, column, QString::fromUtf8(text)); }
  void Save() { QTest::mouseClick(form_->SaveBtn, Qt::LeftButton); }
};

TEST_F(TMainFormSaveTest, SaveWritesTheGridThroughTheTemporaryFileIntoTheFile) {
  const std::string path = dir_.Write("a.fcs", TwoDatasets());
  Open(path);
  Type(0, 0, "FSC-A");
  Type(1, 1, "  CD4 PE ");
  Save();
  EXPECT_THAT(dialogs_->Messages, ElementsAre("Saved"));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_EQ(NamesIn(path), (TNames{{"FSC-A", "Size"}, {"P2", "CD4 PE"}}));
  EXPECT_EQ(NamesIn(path, 1), (TNames{{"P1", ""}}));
  // The grid keeps what was typed; the file holds it trimmed.
  EXPECT_EQ(CellText(*form_->Grid, 1, 1), "  CD4 PE ");

  // A second save writes the file the first one produced.
  Type(0, 0, "FSC-H");
  Save();
  EXPECT_THAT(dialogs_->Messages, ElementsAre("Saved", "Saved"));
  EXPECT_EQ(NamesIn(path)[0].first, "FSC-H");
}

TEST_F(TMainFormSaveTest, AfterAFailedOpenSaveWritesTheFirstFile) {
  const std::string path = dir_.Write("a.fcs", TwoDatasets());
  const std::string other = dir_.Write("b.fcs", "no FCS here");
  Open(path);
  Open(other);
  ASSERT_THAT(dialogs_->Messages, ElementsAre("File " + other + " does not look like FCS file!"));
  Type(0, 0, "First");
  Save();
  EXPECT_EQ(dialogs_->Messages.back(), "Saved");
  EXPECT_EQ(NamesIn(path)[0].first, "First");
  EXPECT_EQ(ReadFileBytes(other), "no FCS here");
}

TEST_F(TMainFormSaveTest, AFileThatIsNoLongerFcsIsLeftAlone) {
  const std::string path = dir_.Write("a.fcs", TwoDatasets());
  Open(path);
  dir_.Write("a.fcs", "replaced by a text file");
  Save();
  EXPECT_THAT(dialogs_->Messages, ElementsAre("File " + path + " does not look like FCS file!"));
  EXPECT_EQ(ReadFileBytes(path), "replaced by a text file");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(TMainFormSaveTest, FailuresSayErrorAndLeaveTheFile) {
  const std::string source = TwoDatasets();
  const std::string path = dir_.Write("a.fcs", source);
  Open(path);
  Type(0, 0, "Renamed");

  // More parameters than the grid has rows: the file changed since it was listed.
  dir_.Write("a.fcs", MinimalDataset(3, 1).Data("ABCDEF").Build());
  Save();
  EXPECT_THAT(dialogs_->Messages,
              ElementsAre("Error : The file has 3 parameters now, but 2 names were given: it changed since its names "
                          "were listed"));
  dir_.Write("a.fcs", source);

  // Something of the user's at the temporary name is neither removed nor written.
  dir_.Write("a.fcs.tmp", "the user's own notes");
  Save();
  EXPECT_EQ(dialogs_->Messages.back(), "Error : Cannot create " + path + ".tmp: " + kSomethingAtTheName);
  EXPECT_EQ(ReadFileBytes(path + ".tmp"), "the user's own notes");
  EXPECT_EQ(ReadFileBytes(path), source);
  EXPECT_EQ(CellText(*form_->Grid, 0, 0), "Renamed");
}

TEST_F(TMainFormSaveTest, AReadOnlyFileIsReplacedOnlyWhenTheUserSaysSo) {
  const std::string source = TwoDatasets();
  const std::string path = dir_.Write("a.fcs", source);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Open(path);
  Type(0, 0, "Renamed");

  dialogs_->Confirmations = {false};
  Save();
  ASSERT_EQ(dialogs_->Questions.size(), 1U);
  EXPECT_THAT(dialogs_->Questions[0], StartsWith(path + " is read-only."));
  EXPECT_THAT(dialogs_->Messages, IsEmpty());
  EXPECT_EQ(ReadFileBytes(path), source);

  dialogs_->Confirmations = {true};
  Save();
  EXPECT_EQ(dialogs_->Questions.size(), 2U);
  EXPECT_THAT(dialogs_->Messages, ElementsAre("Saved"));
  EXPECT_EQ(NamesIn(path)[0].first, "Renamed");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A rename of the time channel changes the decoded events: Save asks first, Cancel the
// default; declined, nothing is written and the grid keeps its edits.
TEST_F(TMainFormSaveTest, RenamingTheTimeChannelIsSavedOnlyWhenTheUserSaysSo) {
  const std::string source = MinimalDataset(2, 1).Set("$P2N", "Time").Data("ABCD").Build();
  const std::string path = dir_.Write("a.fcs", source);
  Open(path);
  Type(1, 0, "Clock");

  Save();
  ASSERT_EQ(dialogs_->Questions.size(), 1U);
  EXPECT_EQ(dialogs_->Questions[0], "This rename changes the time channel, and with it how the events of " + path +
                                        " decode:\n\nparameter 2 is renamed from \"Time\" to \"Clock\", and analysis "
                                        "tools find the time channel by the name Time\n\nSave it all the same?");
  EXPECT_EQ(dialogs_->Actions[0], (std::pair<std::string, bool>{"Save", false}));
  EXPECT_THAT(dialogs_->Messages, IsEmpty());
  EXPECT_EQ(ReadFileBytes(path), source);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_EQ(CellText(*form_->Grid, 1, 0), "Clock");

  dialogs_->Confirmations = {true};
  Save();
  EXPECT_EQ(dialogs_->Questions.size(), 2U);
  EXPECT_THAT(dialogs_->Messages, ElementsAre("Saved"));
  EXPECT_EQ(NamesIn(path)[1].first, "Clock");

  // A rename that leaves the time channel where it is asks nothing.
  Type(0, 0, "FSC-A");
  Save();
  EXPECT_EQ(dialogs_->Questions.size(), 2U);
  EXPECT_THAT(dialogs_->Messages, ElementsAre("Saved", "Saved"));
  EXPECT_EQ(NamesIn(path)[0].first, "FSC-A");
}

TEST_F(TMainFormSaveTest, AFolderThatTakesNoNewFileGivesErrorAndLeavesTheFile) {
  const std::string source = TwoDatasets();
  const std::string path = dir_.Write("a.fcs", source);
  Open(path);
  Type(0, 0, "Renamed");
  const testsupport::TLockedFolder locked(dir_.Path());
  if (!locked.Locked()) GTEST_SKIP() << "no way to lock a folder for this user";
  Save();
  EXPECT_THAT(dialogs_->Messages, ElementsAre("Error : Cannot create " + path + ".tmp: " + locked.Reason()));
  EXPECT_EQ(ReadFileBytes(path), source);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

}  // namespace
