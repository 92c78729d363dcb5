// tolvink-cli spill: the spillover table of one dataset, as a script reads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <string>

#include "fcs/fcs.h"
#include "tests/support/clirun.h"
#include "tests/support/fcsbuilder.h"

namespace {

using testsupport::BuildChain;
using testsupport::MinimalDataset;
using testsupport::RunCli;
using testsupport::TNoticeCollector;
using testsupport::TTempDir;

// Without a precision, to_chars writes the fewest digits that read back as the same double, at
// most 24 characters. It adds no terminating zero, so the length comes from result.ptr.
std::string Shortest(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Gives one labelled line per matrix row. An empty matrix gives no line at all, whereas the
// program then prints the bare label.
std::string Rows(const char* label, const TMatrix& matrix) {
  std::string out;
  for (const TVector& row : matrix) {
    out += label;
    for (const double value : row) out += "\t" + Shortest(value);
    out += "\n";
  }
  return out;
}

TEST(TCliSpillTest, PrintsTheChosenDatasetsTableInFull) {
  TTempDir dir;
  const std::string path =
      dir.Write("s.fcs", BuildChain({MinimalDataset(4, 0), MinimalDataset(4, 0).Key("SPILL", "2,P3,P4,1,0.1,0.05,1")}));
  TNoticeCollector notices;
  const TFCStream stream(path);
  const TDataSet& dataSet = *stream.DataSets[1];
  // An empty table would make the expected text below wrong in shape, so the test stops here.
  ASSERT_EQ(dataSet.Compensation.size(), 2U);

  const auto result = RunCli({"spill", path, "--dataset", "1"});
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Out, "SpillPars\t3\t4\n" + Rows("Spillover", dataSet.Spillover) +
                            Rows("Compensation", dataSet.Compensation));
  // The text above is built from the library's own numbers; this line pins them independently.
  // Each row is divided by its sum: 1 / 1.1 and 0.1 / 1.1.
  EXPECT_THAT(result.Out, testing::HasSubstr("Spillover\t0.9090909090909091\t0.09090909090909091\n"));
  EXPECT_EQ(result.Err, "");
}

TEST(TCliSpillTest, EveryOutputHasItsThreeLabels) {
  TTempDir dir;
  // In the last row, 1 and -1 add up to 0 and the row becomes zeros, so the matrix has no inverse
  // and Compensation stays bare.
  const struct {
    const char* name;
    std::string spillover;  // empty: no table
    std::string out;
    std::string err;
  } rows[] = {
      {"no table", "", "SpillPars\nSpillover\nCompensation\n", ""},
      {"unreadable table", "2,P1,P2,1,0", "SpillPars\nSpillover\nCompensation\n", "Error reading SPILLOVER table\n"},
      {"singular after normalising", "2,1,2,1,-1,0,1", "SpillPars\t1\t2\nSpillover\t0\t0\nSpillover\t0\t1\nCompensation\n",
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto builder = MinimalDataset(2, 0);
    // With no table the keyword is left out altogether, not written with an empty value.
    if (!row.spillover.empty()) builder.Key("$SPILLOVER", row.spillover);
    const auto result = RunCli({"spill", dir.Write("t.fcs", builder.Build())});
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Out, row.out);
    EXPECT_EQ(result.Err, row.err);
  }
}

}  // namespace
