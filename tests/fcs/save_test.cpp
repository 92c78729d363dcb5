// The save workflow: re-open, rename, write the temporary file, replace the source; and
// the spillover tables that follow a rename.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fcs/fcs.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/lockedfolder.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::BuildChain;
using testsupport::MinimalDataset;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;

// Three parameters FL1-A, FL2-A, FSC-A with long names CD3, CD4 and none.
testsupport::TFcsBuilder ThreeParameters() {
  return MinimalDataset(3, 1)
      .Set("$P1N", "FL1-A")
      .Set("$P2N", "FL2-A")
      .Set("$P3N", "FSC-A")
      .Key("$P1S", "CD3")
      .Key("$P2S", "CD4")
      .Data("ABCDEF");
}

std::vector<TNameRow> NamesOf(const std::string& path, int32_t dataSetIndex = 0) {
  TFCStream stream(path);
  std::vector<TNameRow> names;
  const TDataSet& dataSet = *stream.DataSets[static_cast<size_t>(dataSetIndex)];
  for (int32_t i = 0; i < dataSet.ParCount(); ++i) names.push_back({dataSet.GetParShortName(i), dataSet.GetParLongName(i)});
  return names;
}


TNameEditor Rows(std::vector<TNameRow> rows) {
  return [rows = std::move(rows)](TDataSet& dataSet) { ApplyNames(dataSet, rows); };
}

TEST(SaveWithNamesTest, ReplacesTheFileWithTheRenamedOneAndLeavesNoTemporaryFile) {
  TTempDir dir;
  const std::string path = dir.Write("a.fcs", BuildChain({ThreeParameters(), MinimalDataset(2, 1).Data("WXYZ")}));
  const std::string second = ReadFileBytes(path).substr(ThreeParameters().Build(0).size());
  dir.Write("a.fcs.tmp", "left by an earlier save that failed");
  const auto before = fs::status(path);
  struct stat old {};
  ::stat(path.c_str(), &old);

  EXPECT_EQ(SaveWithNames(path, Rows({{" CD45 ", "  PerCP "}, {"FL2-A", ""}, {"FSC-A", ""}})), TSaveOutcome::Saved);

  struct stat now {};
  ::stat(path.c_str(), &now);
  EXPECT_NE(now.st_ino, old.st_ino);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_THAT(NamesOf(path), ElementsAre(TNameRow{"CD45", "PerCP"}, TNameRow{"FL2-A", ""}, TNameRow{"FSC-A", ""}));
  EXPECT_THAT(NamesOf(path, 1), ElementsAre(TNameRow{"P1", ""}, TNameRow{"P2", ""}));
  const std::string saved = ReadFileBytes(path);
  EXPECT_NE(saved.find("/$P1N/CD45/"), std::string::npos);
  // A parameter that had no long name and gets none has no $PnS written, not a blank one.
  EXPECT_EQ(saved.find("$P3S"), std::string::npos);
  EXPECT_EQ(saved.substr(saved.size() - second.size()), second);
}

TEST(SaveWithNamesTest, EmptyAndUnchangedNamesKeepTheirKeywordsAsTheyWere) {
  TTempDir dir;
  // $P1S padded with blanks, $P2S blank already, $P3S to be emptied, $P4S absent.
  const std::string source = MinimalDataset(4, 1)
                                 .Key("$P1S", " CD3 ")
                                 .Key("$P2S", " ")
                                 .Key("$P3S", "CD8")
                                 .Data("ABCDEFGH")
                                 .Build();
  const std::string path = dir.Write("a.fcs", source);
  ASSERT_EQ(SaveWithNames(path, Rows({{"P1", "CD3"}, {"P2", ""}, {"P3", ""}, {"P4", ""}})), TSaveOutcome::Saved);
  const std::string saved = ReadFileBytes(path);
  EXPECT_NE(saved.find("/$P1S/ CD3 /$P2S/ /$P3S/ /"), std::string::npos);
  EXPECT_EQ(saved.find("$P4S"), std::string::npos);
  EXPECT_THAT(NamesOf(path), ElementsAre(TNameRow{"P1", "CD3"}, TNameRow{"P2", ""}, TNameRow{"P3", ""}, TNameRow{"P4", ""}));
}

TEST(SaveWithNamesTest, ANameThatBeginsOrEndsWithTheDelimiterIsRefused) {
  const struct {
    char Delimiter;
    std::string Name;
    std::string Message;  // empty: saved
  } rows[] = {
      {'/', "/CD4", "The name \"/CD4\" of parameter 2 begins with \"/\", the delimiter of the file's TEXT, so it cannot "
                    "be written unambiguously; the delimiter may stand only inside a name"},
      {'/', "CD4/", "The name \"CD4/\" of parameter 2 ends with \"/\", the delimiter of the file's TEXT, so it cannot "
                    "be written unambiguously; the delimiter may stand only inside a name"},
      {'/', " / ", "The name \"/\" of parameter 2 begins with \"/\", the delimiter of the file's TEXT, so it cannot "
                   "be written unambiguously; the delimiter may stand only inside a name"},
      {'\x7f', "\x7f" "CD4", "The name \"\x7f" "CD4\" of parameter 2 begins with byte 0x7F, the delimiter of the file's "
                             "TEXT, so it cannot be written unambiguously; the delimiter may stand only inside a name"},
      {'/', "CD4/CD8", ""},
      {'|', "/CD4/", ""},
  };
  {
    // A name read with blanks before a delimiter is not refused while it stays as it is.
    TTempDir dir;
    const std::string source = ThreeParameters().Set("$P2N", " /FL2 ").Build();
    const std::string path = dir.Write("a.fcs", source);
    ASSERT_EQ(SaveWithNames(path, Rows({{"FL1-A", "CD3"}, {"/FL2", "CD4"}, {"FSC-A", ""}})), TSaveOutcome::Saved);
    EXPECT_EQ(ReadFileBytes(path), source);
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TTempDir dir;
    const std::string source = ThreeParameters().Delimiter(row.Delimiter).Build();
    const std::string path = dir.Write("a.fcs", source);
    for (const bool longName : {false, true}) {
      const TNameEditor editor =
          longName ? Rows({{"FL1-A", "CD3"}, {"FL2-A", row.Name}, {"FSC-A", ""}}) : Rows({{"FL1-A", "CD3"}, {row.Name, "CD4"}, {"FSC-A", ""}});
      if (!row.Message.empty()) {
        EXPECT_THAT([&] { SaveWithNames(path, editor); }, ThrowsMessage<EFCSError>(StrEq(row.Message)));
        EXPECT_EQ(ReadFileBytes(path), source);
        continue;
      }
      ASSERT_EQ(SaveWithNames(path, editor), TSaveOutcome::Saved);
      const std::vector<TNameRow> names = NamesOf(path);
      EXPECT_EQ(longName ? names[1].LongName : names[1].ShortName, row.Name);
    }
  }
}

TEST(SaveWithNamesTest, KeepsThePermissionBits) {
  for (const fs::perms perms : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                                fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read}) {
    TTempDir dir;
    const std::string path = dir.Write("a.fcs", ThreeParameters().Build());
    fs::permissions(path, perms);
    EXPECT_EQ(SaveWithNames(path, Rows({{"X", ""}, {"Y", ""}, {"Z", ""}})), TSaveOutcome::Saved);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, perms);
  }
}

TEST(SaveWithNamesTest, SavingThroughALinkReplacesTheFileItPointsAt) {
  TTempDir dir;
  fs::create_directory(dir.Path() / "data");
  const std::string real = dir.Write("data/real.fcs", ThreeParameters().Build());
  const std::string link = (dir.Path() / "link.fcs").string();
  fs::create_symlink(real, link);
  EXPECT_EQ(SaveWithNames(link, Rows({{"X", ""}, {"Y", ""}, {"Z", ""}})), TSaveOutcome::Saved);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(NamesOf(real)[0].ShortName, "X");
  EXPECT_FALSE(fs::exists(real + ".tmp"));
  EXPECT_FALSE(fs::exists(link + ".tmp"));
}

TEST(SaveWithNamesTest, AFileThatCannotBeReopenedIsNotWritten) {
  TTempDir dir;
  testsupport::TNoticeCollector notices;
  const std::string missing = (dir.Path() / "gone.fcs").string();
  const std::string notFcs = dir.Write("text.fcs", "just some text");
  bool edited = false;
  const TNameEditor editor = [&](TDataSet&) { edited = true; };
  EXPECT_EQ(SaveWithNames(missing, editor), TSaveOutcome::NotOpened);
  EXPECT_EQ(SaveWithNames(notFcs, editor), TSaveOutcome::NotFcs);
  EXPECT_FALSE(edited);
  EXPECT_THAT(notices.Messages(), ElementsAre("File " + notFcs + " does not look like FCS file!"));
  EXPECT_EQ(ReadFileBytes(notFcs), "just some text");
  EXPECT_FALSE(fs::exists(missing + ".tmp"));
  EXPECT_FALSE(fs::exists(notFcs + ".tmp"));
}

TEST(SaveWithNamesTest, AnyFailureLeavesTheFileAsItWasAndNoTemporaryFile) {
  class EEditorFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
  };
  testsupport::TFcsBuilder unreadable;
  unreadable.RawText("/$DATATYPE/I/$PAR/1/");
  const struct {
    const char* Name;
    std::string Source;
    TNameEditor Editor;
    std::function<void(const TTempDir&)> Prepare;
    std::string Message;  // "<path>" stands for the file's path
  } rows[] = {
      {"the editor fails", ThreeParameters().Build(), [](TDataSet&) { throw EEditorFailed("no names"); }, {}, "no names"},
      {"fewer names than parameters", ThreeParameters().Build(), Rows({{"X", ""}, {"Y", ""}}), {},
       "The file has 3 parameters now, but 2 names were given: it changed since its names were listed"},
      {"the temporary name is taken by a folder", ThreeParameters().Build(), Rows({{"X", ""}, {"Y", ""}, {"Z", ""}}),
       [](const TTempDir& dir) { fs::create_directories(dir.Path() / "a.fcs.tmp" / "inside"); },
       "Cannot create <path>.tmp: Is a directory"},
      {"a dataset of the chain cannot be read", BuildChain({ThreeParameters(), unreadable}),
       Rows({{"X", ""}, {"Y", ""}, {"Z", ""}}), {},
       "Cannot save <path>: the dataset that $NEXTDATA " + std::to_string(ThreeParameters().Build(0).size()) +
           " of the dataset at offset 0 points to could not be read, and saving would drop it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TTempDir dir;
    const std::string path = dir.Write("a.fcs", row.Source);
    if (row.Prepare) row.Prepare(dir);
    std::string message = row.Message;
    if (const size_t at = message.find("<path>"); at != std::string::npos) message.replace(at, 6, path);
    EXPECT_THAT([&] { SaveWithNames(path, row.Editor); }, ThrowsMessage<std::runtime_error>(StrEq(message)));
    EXPECT_EQ(ReadFileBytes(path), row.Source);
    EXPECT_FALSE(fs::is_regular_file(path + ".tmp"));
  }
}

TEST(SaveWithNamesTest, AFolderThatTakesNoNewFileIsAnError) {
  TTempDir dir;
  const std::string source = ThreeParameters().Build();
  const std::string path = dir.Write("a.fcs", source);
  const testsupport::TLockedFolder locked(dir.Path());
  if (!locked.Locked()) GTEST_SKIP() << "no way to lock a folder for this user";
  EXPECT_THAT([&] { SaveWithNames(path, Rows({{"X", ""}, {"Y", ""}, {"Z", ""}})); },
              ThrowsMessage<EFCSError>(StrEq("Cannot create " + path + ".tmp: " + locked.Reason())));
  EXPECT_EQ(ReadFileBytes(path), source);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

struct TSpillRow {
  const char* Name;
  const char* Key;
  const char* Table;
  std::vector<TNameRow> Names;
  const char* Expected;  // the table after the save, or the error's message
  bool Fails = false;
};

class TSpillFollowTest : public testing::TestWithParam<TSpillRow> {};

TEST_P(TSpillFollowTest, TablesNameTheRenamedParameters) {
  const TSpillRow& row = GetParam();
  TTempDir dir;
  testsupport::TNoticeCollector notices;
  const std::string source = ThreeParameters().Key(row.Key, row.Table).Build();
  const std::string path = dir.Write("a.fcs", source);
  if (row.Fails) {
    EXPECT_THAT([&] { SaveWithNames(path, Rows(row.Names)); }, ThrowsMessage<EFCSError>(StrEq(row.Expected)));
    EXPECT_EQ(ReadFileBytes(path), source);
    return;
  }
  ASSERT_EQ(SaveWithNames(path, Rows(row.Names)), TSaveOutcome::Saved);
  TFCStream saved(path);
  EXPECT_EQ(saved.DataSets[0]->Text->GetValue(row.Key), row.Expected);
}

const std::vector<TNameRow> kRenamed = {{"CD45", "CD3"}, {"FL2-A", "CD4"}, {"FSC-A", ""}};

INSTANTIATE_TEST_SUITE_P(
    Rows, TSpillFollowTest,
    testing::Values(
        TSpillRow{"ShortName", "$SPILLOVER", "2,FL1-A,FL2-A,1,0.1,0.05,1", kRenamed, "2,CD45,FL2-A,1,0.1,0.05,1"},
        TSpillRow{"SpillKeyword", "SPILL", "2,FL1-A,FL2-A,1,0.1,0.05,1", kRenamed, "2,CD45,FL2-A,1,0.1,0.05,1"},
        TSpillRow{"OtherLetterCase", "$SPILLOVER", "2,fl1-a,FL2-A,1,0,0,1", kRenamed, "2,CD45,FL2-A,1,0,0,1"},
        TSpillRow{"SwappedNames", "$SPILLOVER", "2,FL1-A,FL2-A,1,0.1,0.05,1",
                  {{"FL2-A", "CD3"}, {"FL1-A", "CD4"}, {"FSC-A", ""}}, "2,FL2-A,FL1-A,1,0.1,0.05,1"},
        TSpillRow{"LongName", "$SPILLOVER", "2,CD3,CD4,1,0,0,1", {{"FL1-A", "CD3 PE"}, {"FL2-A", "CD4"}, {"FSC-A", ""}},
                  "2,CD3 PE,CD4,1,0,0,1"},
        TSpillRow{"NumbersStay", "$SPILLOVER", "2,1,2,1,0.1,0.05,1", kRenamed, "2,1,2,1,0.1,0.05,1"},
        TSpillRow{"UnreadableCountStays", "$SPILLOVER", "x,FL1-A,FL2-A", kRenamed, "x,FL1-A,FL2-A"},
        TSpillRow{"PrefixMatchStays", "$SPILLOVER", "1, FL1-A,1", kRenamed, "1, FL1-A,1"},
        TSpillRow{"NameWithAComma", "$SPILLOVER", "2,FL1-A,FL2-A,1,0,0,1", {{"CD4,CD8", ""}, {"FL2-A", ""}, {"FSC-A", ""}},
                  "The name \"CD4,CD8\" of parameter 1 holds a comma, so the $SPILLOVER table cannot name the parameter by it",
                  true},
        TSpillRow{"TwoParametersOneName", "$SPILLOVER", "2,FL1-A,FL2-A,1,0,0,1",
                  {{"FL1-A", ""}, {"FL1-A", ""}, {"FSC-A", ""}},
                  "After the renames the $SPILLOVER table's reference \"FL1-A\" would name parameter 1 instead of "
                  "parameter 2; give the parameters distinct names", true},
        TSpillRow{"ANameTakenFromALongName", "$SPILLOVER", "1,CD4,1", {{"CD4", "CD3"}, {"FL2-A", "CD4"}, {"FSC-A", ""}},
                  "After the renames the $SPILLOVER table's reference \"CD4\" would name parameter 1 instead of "
                  "parameter 2; give the parameters distinct names", true}),
    [](const testing::TestParamInfo<TSpillRow>& row) { return std::string(row.param.Name); });

}  // namespace
