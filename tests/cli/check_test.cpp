// tolvink-cli check, run as a user who wants to know why another program refuses a file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/clifolder.h"
#include "tests/support/clirun.h"
#include "tests/support/corpus.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/jsonread.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testsupport::RunCli;
using testsupport::TFcsBuilder;

// The program runs in the test's folder, on paths relative to it.
class TCliCheckTest : public testing::Test {
protected:
  void SetUp() override {
    dir_.MakeFolder("exp/day2");
    clean_ = dir_.Write("exp/clean.fcs", testsupport::CleanDataset().Build(0));
    // $TOT says 2 events where DATA holds 3, and 20 bytes follow the last segment.
    TFcsBuilder wrongTot = testsupport::CleanDataset();
    wrongTot.Set("$TOT", "2");
    wrongTot_ = dir_.Write("exp/day2/tot.fcs", wrongTot.Build(0));
    TFcsBuilder trailing = testsupport::CleanDataset();
    trailing_ = dir_.Write("trailing.fcs", trailing.Build(0) + std::string(20, ' '));
  }

  testsupport::TCliFolder dir_;
  std::string clean_, wrongTot_, trailing_;
};

TEST_F(TCliCheckTest, CleanFileIsOkAndExitsZero) {
  const auto result = dir_.Run({"check", clean_});
  EXPECT_EQ(result.ExitStatus, 0) << result.Err;
  EXPECT_EQ(result.Out, clean_ + ": ok\nChecked 1 file: 0 that strict readers refuse or misread; findings: "
                                 "0 refuse, 0 misread, 0 warn; 0 unreadable\n");
}

TEST_F(TCliCheckTest, FolderIsSearchedAndAFindingExitsOne) {
  const auto result = dir_.Run({"check", "exp"});
  EXPECT_EQ(result.ExitStatus, 1) << result.Err;
  EXPECT_THAT(result.Out, HasSubstr(clean_ + ": ok\n"));
  EXPECT_THAT(result.Out, HasSubstr(wrongTot_ + "\t0\tmisread\ttot_mismatch\tbyte "));
  EXPECT_THAT(result.Out, HasSubstr("$TOT\tnot repairable\t$TOT gives 2 events, DATA "));
  EXPECT_THAT(result.Out, HasSubstr("\nChecked 2 files: 1 that strict readers refuse or misread; findings: "
                                    "0 refuse, 1 misread, 0 warn; 0 unreadable\n"));
}

TEST_F(TCliCheckTest, WarningsAloneExitZero) {
  const auto result = dir_.Run({"check", trailing_});
  EXPECT_EQ(result.ExitStatus, 0) << result.Err;
  EXPECT_THAT(result.Out, HasSubstr(trailing_ + "\t0\twarn\tbytes_after_last_segment\tbyte "));
  EXPECT_THAT(result.Out, HasSubstr("\tnot repairable\t20 bytes follow the last segment, more than the 8 of a CRC "
                                    "field\n"));
}

TEST_F(TCliCheckTest, JsonListsEveryFileAndFinding) {
  const auto result = dir_.Run({"check", "--json", clean_, wrongTot_, "missing.fcs"});
  EXPECT_EQ(result.ExitStatus, 1) << result.Err;
  const testsupport::TJsonValue json = testsupport::ParseJson(result.Out);
  EXPECT_EQ(json["format"].String, "tolvink-check");
  EXPECT_EQ(json["version"].Number, 1);
  const auto& files = json["files"].Array;
  ASSERT_EQ(files.size(), 3U);
  EXPECT_EQ(files[0]["path"].String, clean_);
  EXPECT_TRUE(files[0]["error"].IsNull());
  EXPECT_EQ(files[0]["datasets"].Number, 1);
  EXPECT_TRUE(files[0]["findings"].Array.empty());
  ASSERT_EQ(files[1]["findings"].Array.size(), 1U);
  const testsupport::TJsonValue& finding = files[1]["findings"][0];
  EXPECT_EQ(finding.Keys(),
            (std::vector<std::string>{"dataset", "kind", "severity", "offset", "keyword", "repairable", "detail"}));
  EXPECT_EQ(finding["dataset"].Number, 0);
  EXPECT_EQ(finding["kind"].String, "tot_mismatch");
  EXPECT_EQ(finding["severity"].String, "misread");
  EXPECT_GT(finding["offset"].Number, 58);
  EXPECT_EQ(finding["keyword"].String, "$TOT");
  EXPECT_EQ(finding["repairable"].Type, testsupport::TJsonValue::TType::Bool);
  EXPECT_FALSE(finding["repairable"].Bool);
  EXPECT_EQ(files[2]["error"].String, "cannot be opened");
  const testsupport::TJsonValue& summary = json["summary"];
  EXPECT_EQ(summary["files"].Number, 3);
  EXPECT_EQ(summary["refused_or_misread_files"].Number, 1);
  EXPECT_EQ(summary["misread"].Number, 1);
  EXPECT_EQ(summary["refuse"].Number, 0);
  EXPECT_EQ(summary["warn"].Number, 0);
  EXPECT_EQ(summary["unreadable"].Number, 1);
}

TEST_F(TCliCheckTest, WrongUsageExitsTwo) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"check"}, std::vector<std::string>{"check", "--csv", clean_},
        std::vector<std::string>{"check", "--json=yes", clean_}}) {
    SCOPED_TRACE(arguments.back());
    const auto result = dir_.Run(arguments);
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_THAT(result.Err, HasSubstr("tolvink-cli: "));
    EXPECT_TRUE(result.Out.empty());
  }
}

TEST_F(TCliCheckTest, CorpusFileRefusedByStrictReadersExitsOne) {
  TOLVINK_NEEDS_CORPUS();
  const auto result = RunCli({"check", testsupport::CorpusFile("malformed-stratedigm-data-start-offset-discrepancy.fcs")});
  EXPECT_EQ(result.ExitStatus, 1) << result.Err;
  // The events $TOT gives fit only the keywords' DATA, and this library decodes them from
  // there: a repair names those bytes in the HEADER too.
  EXPECT_THAT(result.Out, HasSubstr("\t0\tmisread\tdata_offsets_disagree\tbyte 5555 $BEGINDATA\trepairable\t"
                                    "the HEADER gives DATA 5555-6188, $BEGINDATA/$ENDDATA give 6081-6188\n"));
}

}  // namespace
