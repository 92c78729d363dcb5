// tolvink-cli events and stats, run as a user runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/clirun.h"
#include "tests/support/fcsbuilder.h"

namespace {

using testing::HasSubstr;
using testsupport::BuildChain;
using testsupport::Bytes;
using testsupport::CorpusFile;
using testsupport::RunCli;
using testsupport::TFcsBuilder;
using testsupport::TTempDir;

// Float data of two parameters, little-endian.
TFcsBuilder FloatDataset(const std::vector<float>& values) {
  TFcsBuilder builder;
  builder.Key("$DATATYPE", "F").Key("$MODE", "L").Key("$BYTEORD", "1,2,3,4").Key("$PAR", "2");
  builder.Key("$TOT", std::to_string(values.size() / 2));
  builder.Key("$P1B", "32").Key("$P1N", "FSC").Key("$P2B", "32").Key("$P2N", "SSC");
  std::string data;
  for (const float value : values) {
    const auto bits = std::bit_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) data += static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
  return builder.Data(data);
}

TFcsBuilder IntegerDataset(int events, const std::string& data) {
  TFcsBuilder builder;
  builder.Key("$DATATYPE", "I").Key("$MODE", "L").Key("$BYTEORD", "1,2").Key("$PAR", "1");
  builder.Key("$TOT", std::to_string(events)).Key("$P1B", "16").Key("$P1N", "FSC");
  return builder.Data(data);
}

TEST(TCliEventsTest, EventsPrintsOneLinePerEventAsShortestText) {
  TTempDir dir;
  const std::string path =
      dir.Write("f.fcs", BuildChain({FloatDataset({0.1F, 1.0F, -2.5F, 1e-7F, 65536.0F, 3.14159274F}),
                                     IntegerDataset(2, Bytes({7, 0, 0, 1}))}));
  const auto first = RunCli({"events", path});
  EXPECT_EQ(first.ExitStatus, 0);
  EXPECT_EQ(first.Out, "0.1\t1\n-2.5\t1e-07\n65536\t3.1415927\n");
  EXPECT_EQ(first.Err, "");

  EXPECT_EQ(RunCli({"events", path, "--dataset", "1"}).Out, "7\n256\n");
  EXPECT_EQ(RunCli({"events", path, "--select", "1"}).Out, "0.1\t1\n");
  EXPECT_EQ(RunCli({"events", path, "--select=-2"}).Out, "0.1\t1\n65536\t3.1415927\n");
}

TEST(TCliEventsTest, StatsPrintsMinimumMaximumAndMeanPerRow) {
  TTempDir dir;
  const std::string path = dir.Write("s.fcs", FloatDataset({1.0F, -1.0F, 2.0F, NAN, 4.5F, -3.0F}).Build());
  const auto result = RunCli({"stats", path});
  EXPECT_EQ(result.ExitStatus, 0);
  // NaN is left out of the second row.
  EXPECT_EQ(result.Out, "0\t1\t4.5\t2.5\n1\t-3\t-1\t-2\n");
  EXPECT_EQ(RunCli({"stats", path, "--select", "5"}).Out, "0\tnan\tnan\tnan\n1\tnan\tnan\tnan\n");
}

TEST(TCliEventsTest, ACutShortFileIsReportedAndFails) {
  TTempDir dir;
  const std::string path = dir.Write("c.fcs", IntegerDataset(3, Bytes({1, 0, 2, 0, 3})).Build());
  const auto events = RunCli({"events", path});
  EXPECT_EQ(events.ExitStatus, 1);
  EXPECT_EQ(events.Out, "1\n2\n0\n");
  // Standard error is no terminal here: the message only, no progress bar.
  EXPECT_EQ(events.Err, "Bad FCS File\n");
  const auto stats = RunCli({"stats", path});
  EXPECT_EQ(stats.ExitStatus, 1);
  EXPECT_EQ(stats.Out, "0\t0\t2\t1\n");
}

TEST(TCliEventsTest, RealFilesDecode) {
  const auto result = RunCli({"stats", CorpusFile("synthetic-facejava-fcs3.0-double-datatype-D-offset-mismatch.fcs")});
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_THAT(result.Out, HasSubstr("0\t0.8213456\t550.5\t"));
  const auto events = RunCli({"events", CorpusFile("synthetic-facejava-fcs3.0-ascii-datatype-A.fcs")});
  EXPECT_EQ(events.Out, "125\t150\n175\t150\n150\t125\n150\t175\n");
}

TEST(TCliEventsTest, FailuresAndUsage) {
  TTempDir dir;
  const std::string path = dir.Write("u.fcs", IntegerDataset(1, Bytes({1, 0})).Build());
  const std::string notFcs = dir.Write("t.txt", "hello");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string errContains;
  } rows[] = {
      {"not FCS", {"events", notFcs}, 1, "File " + notFcs + " does not look like FCS file!\n"},
      {"missing", {"stats", (dir.Path() / "absent.fcs").string()}, 1, "Cannot open"},
      {"dataset past the end", {"events", path, "--dataset", "1"}, 2, "past the last dataset"},
      {"selection not a number", {"stats", path, "--select", "x"}, 2, "--select takes a whole number"},
      {"no file", {"events"}, 2, "events takes exactly one FILE"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = RunCli(row.arguments);
    EXPECT_EQ(result.ExitStatus, row.status);
    EXPECT_EQ(result.Out, "");
    EXPECT_THAT(result.Err, HasSubstr(row.errContains));
  }
}

}  // namespace
