// tolvink-cli rename, run as a user runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fcs/fcs.h"
#include "tests/support/clirun.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/lockedfolder.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testsupport::MinimalDataset;
using testsupport::ReadFileBytes;
using testsupport::RunCli;
using testsupport::TTempDir;

std::string Source() { return MinimalDataset(3, 1).Key("$P2S", "CD4").Key("$SPILLOVER", "1,P1,1").Data("ABCDEF").Build(); }

TEST(TCliRenameTest, SetsTheGivenNamesKeepsTheOthersAndSaves) {
  TTempDir dir;
  const std::string path = dir.Write("a.fcs", Source());
  const auto result = RunCli({"rename", path, "--short", "1=FL1-A", "--long=3= CD8 ", "--short", "3=x=y"});
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Out, "Saved\n");
  EXPECT_EQ(result.Err, "");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  TFCStream saved(path);
  const TDataSet& dataSet = *saved.DataSets[0];
  EXPECT_EQ(dataSet.GetParShortName(0), "FL1-A");
  EXPECT_EQ(dataSet.GetParShortName(1), "P2");
  EXPECT_EQ(dataSet.GetParLongName(1), "CD4");
  EXPECT_EQ(dataSet.GetParShortName(2), "x=y");
  EXPECT_EQ(dataSet.Text->GetValue("$P3S"), "CD8");
  EXPECT_EQ(dataSet.Text->GetValue("$SPILLOVER"), "1,FL1-A,1");
}

TEST(TCliRenameTest, WrongParameterNumbersAreUsageErrors) {
  TTempDir dir;
  const std::string source = Source();
  const std::string path = dir.Write("a.fcs", source);
  const struct {
    std::vector<std::string> Options;
    std::string Message;
  } rows[] = {
      {{"--short", "4=X"}, "tolvink-cli: --short 4=...: N must be a parameter number from 1 to 3\n"},
      {{"--long", "0=X"}, "tolvink-cli: --long 0=...: N must be a parameter number from 1 to 3\n"},
      {{"--short", "one=X"}, "tolvink-cli: --short takes N=NAME, not \"one=X\"\n"},
      {{"--long", "2"}, "tolvink-cli: --long takes N=NAME, not \"2\"\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Message);
    std::vector<std::string> arguments = {"rename", path};
    arguments.insert(arguments.end(), row.Options.begin(), row.Options.end());
    const auto result = RunCli(arguments);
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_EQ(result.Out, "");
    EXPECT_THAT(result.Err, StartsWith(row.Message));
    EXPECT_EQ(ReadFileBytes(path), source);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  }
}

TEST(TCliRenameTest, FailuresSayErrorAndLeaveTheFile) {
  TTempDir dir;
  const std::string source = Source();
  const std::string path = dir.Write("a.fcs", source);
  const std::string notFcs = dir.Write("b.fcs", "no FCS here");
  const std::string missing = (dir.Path() / "c.fcs").string();
  std::filesystem::create_directory(path + ".tmp");

  const auto taken = RunCli({"rename", path, "--short", "1=X"});
  EXPECT_EQ(taken.ExitStatus, 1);
  EXPECT_EQ(taken.Out, "");
  EXPECT_EQ(taken.Err, "Error : Cannot create " + path + ".tmp: Is a directory\n");
  EXPECT_EQ(ReadFileBytes(path), source);

  const auto unreadable = RunCli({"rename", notFcs});
  EXPECT_EQ(unreadable.ExitStatus, 1);
  EXPECT_EQ(unreadable.Err, "File " + notFcs + " does not look like FCS file!\n");
  EXPECT_EQ(ReadFileBytes(notFcs), "no FCS here");

  const auto gone = RunCli({"rename", missing});
  EXPECT_EQ(gone.ExitStatus, 1);
  EXPECT_EQ(gone.Err, "Error : Cannot open " + missing + "\n");
  EXPECT_FALSE(std::filesystem::exists(missing + ".tmp"));
}

TEST(TCliRenameTest, ANameThatBeginsWithTheDelimiterIsRefused) {
  TTempDir dir;
  const std::string source = Source();
  const std::string path = dir.Write("a.fcs", source);
  const auto result = RunCli({"rename", path, "--short", "1=/CD4"});
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(result.Err, "Error : The name \"/CD4\" of parameter 1 begins with \"/\", the delimiter of the file's TEXT, so "
                        "it cannot be written unambiguously; the delimiter may stand only inside a name\n");
  EXPECT_EQ(ReadFileBytes(path), source);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  const auto inside = RunCli({"rename", path, "--short", "1=CD4/CD8"});
  EXPECT_EQ(inside.ExitStatus, 0);
  EXPECT_EQ(TFCStream(path).DataSets[0]->GetParShortName(0), "CD4/CD8");
}

TEST(TCliRenameTest, AFolderThatTakesNoNewFileIsAnError) {
  TTempDir dir;
  const std::string source = Source();
  const std::string path = dir.Write("a.fcs", source);
  const testsupport::TLockedFolder locked(dir.Path());
  if (!locked.Locked()) GTEST_SKIP() << "no way to lock a folder for this user";
  const auto result = RunCli({"rename", path, "--short", "1=X"});
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Err, "Error : Cannot create " + path + ".tmp: " + locked.Reason() + "\n");
  EXPECT_EQ(ReadFileBytes(path), source);
}

}  // namespace
