// tolvink-cli's reading commands, run as a user runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/clirun.h"
#include "tests/support/corpus.h"
#include "tests/support/fcsbuilder.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testsupport::BuildChain;
using testsupport::CorpusFile;
using testsupport::MinimalDataset;
using testsupport::RunCli;
using testsupport::TTempDir;

TEST(TCliTest, NamesListsDatasetZeroWithEscapedBytes) {
  TTempDir dir;
  const std::string path = dir.Write(
      "n.fcs", BuildChain({MinimalDataset(3, 0).Key("$P1S", "CD3\tFITC\\x").Set("$P2N", "A\x01\x7F"),
                           MinimalDataset(5, 0)}));
  const auto result = RunCli({"names", path});
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Out, "1\tP1\tCD3\\tFITC\\\\x\n2\tA\\x01\\x7F\t\n3\tP3\t\n");
  EXPECT_EQ(result.Err, "");
}

TEST(TCliTest, KeywordsPrintsEveryPairOfTheChosenDataset) {
  TTempDir dir;
  testsupport::TFcsBuilder second;
  second.RawText("/$DATATYPE/I/$MODE/L/$PAR/1/$P1B/8/$TOT/0/$LONE/");
  const std::string path = dir.Write("k.fcs", BuildChain({MinimalDataset(1, 0), second}));
  const auto result = RunCli({"keywords", path, "--dataset", "1"});
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Out, "$DATATYPE\tI\n$MODE\tL\n$PAR\t1\n$P1B\t8\n$TOT\t0\n$LONE\n");
  EXPECT_THAT(RunCli({"keywords", path}).Out, StartsWith("$DATATYPE\tI\n$MODE\tL\n$BYTEORD\t1,2,3,4\n"));

  const auto past = RunCli({"keywords", path, "--dataset=2"});
  EXPECT_EQ(past.ExitStatus, 2);
  EXPECT_THAT(past.Err, HasSubstr("past the last dataset"));
}

TEST(TCliTest, InfoDescribesEveryDataset) {
  TOLVINK_NEEDS_CORPUS();
  const auto result = RunCli({"info", CorpusFile("synthetic-facejava-fcs3.0-4-datasets-nextdata.fcs")});
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_THAT(result.Out, HasSubstr("dataset 3\n  base:       1824\n  version:    3\n"));
  EXPECT_THAT(result.Out, HasSubstr("  parameters: 2\n  events:     2\n  $DATATYPE:  I\n"));
}

// After "--" every argument is a file, so a file whose name begins with "-" can be named.
TEST(TCliTest, DoubleDashEndsTheOptions) {
  TTempDir dir;
  dir.Write("-d.fcs", MinimalDataset(1, 0).Build());
  const auto result = RunCli({"names", "--", "-d.fcs"}, {.WorkingFolder = dir.Path()});
  EXPECT_EQ(result.ExitStatus, 0) << result.Err;
  EXPECT_EQ(result.Out, "1\tP1\t\n");
}

TEST(TCliTest, InfoSaysWhichReadingRulesPastTheStandardEachDatasetNeeded) {
  TOLVINK_NEEDS_CORPUS();
  const struct {
    const char* file;
    const char* line;
  } rows[] = {
      {"synthetic-facejava-fcs3.0-4-datasets-nextdata.fcs", "  tolerated:  none\n"},
      {"partec-cyflow-fcs3.0-int16-le-analysis.fcs", "  tolerated:  keywords padded with blanks (1)\n"},
      {"bd-facscalibur-cellquest-fcs2.0-int16-be.B08", "  tolerated:  doubled delimiters as empty values\n"},
      {"edge-truncated-cytek-aurora-header-and-text-only.fcs", "  tolerated:  TEXT without its closing delimiter\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const auto result = RunCli({"info", CorpusFile(row.file)});
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_THAT(result.Out, HasSubstr(row.line));
  }
  TTempDir dir;
  const std::string all = MinimalDataset(1, 0)
                              .RawText("/$DATATYPE/I/$MODE/L/ $PAR /1/$P1B/8/$P1S//$P1N/FSC/$TOT/0/$CYT/x")
                              .Build();
  EXPECT_THAT(RunCli({"info", dir.Write("all.fcs", all)}).Out,
              HasSubstr("  tolerated:  keywords padded with blanks (1), doubled delimiters as empty values, TEXT "
                        "without its closing delimiter\n"));
}

TEST(TCliTest, FailuresAndUsageGiveTheirExitStatus) {
  TTempDir dir;
  const std::string notFcs = dir.Write("t.txt", "hello");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string errContains;
  } rows[] = {
      {"not FCS", {"names", notFcs}, 1, "File " + notFcs + " does not look like FCS file!\n"},
      {"missing file", {"names", (dir.Path() / "none.fcs").string()}, 1, "Error : Cannot open"},
      {"error while opening", {"names", dir.Write("bad.fcs", MinimalDataset(1, 0).Set("$MODE", "").Build())}, 1,
       "Error : FCS Error: Cannot get mandatory pars\n"},
      {"no command", {}, 2, "Usage: tolvink-cli"},
      {"unknown command", {"frobnicate", notFcs}, 2, "unknown command"},
      {"unknown option", {"names", notFcs, "--dataset", "1"}, 2, "unknown option"},
      {"two files", {"names", notFcs, notFcs}, 2, "exactly one FILE"},
      {"bad number", {"keywords", notFcs, "--dataset", "x"}, 2, "whole number"},
      {"an option given twice", {"keywords", notFcs, "--dataset", "0", "--dataset=1"}, 2,
       "--dataset is given more than once"},
      {"a value for a flag", {"rename", notFcs, "--force=yes"}, 2, "--force takes no value"},
      {"an option without its value", {"events", notFcs, "--select"}, 2, "--select needs a value"},
      {"an option after --", {"names", "--", "--dataset", notFcs}, 2, "exactly one FILE"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = RunCli(row.arguments);
    EXPECT_EQ(result.ExitStatus, row.status);
    EXPECT_THAT(result.Err, HasSubstr(row.errContains));
    EXPECT_EQ(result.Out, "");
  }
}

TEST(TCliTest, HelpAndVersion) {
  EXPECT_THAT(RunCli({"--help"}).Out, HasSubstr("keywords FILE [--dataset K]"));
  EXPECT_THAT(RunCli({"--help"}).Out, HasSubstr("Parameters count from 1"));
  // Every command answers --help wherever it stands, before any file is read.
  for (const char* command : {"names", "keywords", "info", "rename", "spill", "events", "stats"}) {
    SCOPED_TRACE(command);
    const auto result = RunCli({command, "no-such-file.fcs", "--help"});
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_THAT(result.Out, StartsWith(std::string("Usage: tolvink-cli ") + command + " FILE"));
    EXPECT_EQ(result.Err, "");
  }
  EXPECT_THAT(RunCli({"rename", "--help"}).Out, HasSubstr("--force"));
  EXPECT_EQ(RunCli({"--version"}).Out, std::string("tolvink-cli ") + TOLVINK_BUILD_VERSION + "\n");
}

}  // namespace
