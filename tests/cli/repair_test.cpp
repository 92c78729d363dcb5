// tolvink-cli repair, run as a user whose files another program refuses: what it changes,
// the proof the events are untouched, what it leaves, and the undo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/clifolder.h"
#include "tests/support/clirun.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/findingcases.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testsupport::Clean;
using testsupport::ReadFileBytes;
using testsupport::TFcsBuilder;

// Googletest builds a new fixture for each test, so each starts with its own folder and freshly
// written files, and a repair in one test cannot reach another. The strings kept here are the
// names the tests pass to the program and look for in its output; dir_.At turns one into a path
// the test itself can open.
class TCliRepairTest : public testing::Test {
protected:
  void SetUp() override {
    dir_.MakeFolder("exp");
    clean_ = dir_.Write("exp/clean.fcs", Clean());
    twice_ = dir_.Write("exp/twice.fcs", Clean([](TFcsBuilder& b) { b.Key("$CYT", "Aria").Key("$CYT", "Aria"); }));
    // A spillover matrix whose decimal commas are also its separators: after 2,P1,P2 come eight
    // fields where four numbers belong. Read in pairs, 1,0 0,0 0,5 1,0 gives 1.0, 0.0, 0.5, 1.0.
    comma_ = dir_.Write("exp/comma.fcs", Clean([](TFcsBuilder& b) { b.Key("SPILL", "2,P1,P2,1,0,0,0,0,5,1,0"); }));
    // Kept outside exp, because a file that cannot be mended would turn the exit status of the
    // runs over that folder from 0 to 1.
    mode_ = dir_.Write("mode.fcs", Clean([](TFcsBuilder& b) { b.Set("$MODE", "C"); }));
  }

  testsupport::TCliFolder dir_;
  std::string clean_, twice_, comma_, mode_;
};

TEST_F(TCliRepairTest, DryRunPrintsEachChangeAndTheFingerprintsAndWritesNothing) {
  const std::string twiceBefore = ReadFileBytes(dir_.At(twice_));
  const auto result = dir_.Run({"repair", "--dry-run", "exp"});
  EXPECT_EQ(result.ExitStatus, 0) << result.Out << result.Err;
  EXPECT_THAT(result.Out, HasSubstr(clean_ + ": ok, nothing to mend\n"));
  // Both $CYT entries hold "Aria", so dropping one loses no value.
  EXPECT_THAT(result.Out, HasSubstr(twice_ + "\t0\t$CYT\t\"Aria\" -> (none)\n"));
  EXPECT_THAT(result.Out, HasSubstr(comma_ + "\t0\tSPILL\t\"2,P1,P2,1,0,0,0,0,5,1,0\" -> \"2,P1,P2,1.0,0.0,0.5,1.0\"\n"));
  EXPECT_THAT(result.Out, HasSubstr(twice_ + "\t0\tfingerprints\tDATA "));
  EXPECT_THAT(result.Out, HasSubstr(" (equal)\n"));
  // One matching line satisfies the check for "(equal)" above; this one rules out a changed
  // fingerprint for every file in the run.
  EXPECT_THAT(result.Out, Not(HasSubstr("(changed)")));
  EXPECT_EQ(ReadFileBytes(dir_.At(twice_)), twiceBefore);
  EXPECT_FALSE(fs::exists(dir_.At("exp/j.csv")));
}

TEST_F(TCliRepairTest, RepairCheckAndUndoRoundTrip) {
  const std::string twiceBefore = ReadFileBytes(dir_.At(twice_));
  const std::string commaBefore = ReadFileBytes(dir_.At(comma_));
  const auto repaired = dir_.Run({"repair", "exp", "--journal", "j.csv"});
  EXPECT_EQ(repaired.ExitStatus, 0) << repaired.Out << repaired.Err;
  EXPECT_THAT(repaired.Out, HasSubstr(clean_ + ": Unchanged\n"));
  EXPECT_THAT(repaired.Out, HasSubstr(twice_ + ": Saved\n"));
  EXPECT_THAT(repaired.Out, HasSubstr("2 saved, 1 unchanged, 0 failed\n"));
  EXPECT_THAT(repaired.Out, HasSubstr(twice_ + "\t0\twritten\tDATA "));
  EXPECT_THAT(repaired.Out, HasSubstr(" (equal to before)\n"));
  EXPECT_THAT(repaired.Out, Not(HasSubstr("(changed)")));
  EXPECT_THAT(repaired.Err, HasSubstr("Journal: j.csv"));
  // Compares with a new Clean() rather than saved bytes, which relies on the builder giving the
  // same bytes on each call.
  EXPECT_EQ(ReadFileBytes(dir_.At(clean_)), Clean());

  // Has to run before the undo, which brings the duplicate keyword and the decimal commas back.
  const auto checked = dir_.Run({"check", "exp"});
  EXPECT_EQ(checked.ExitStatus, 0) << checked.Out;
  EXPECT_THAT(checked.Out, HasSubstr("findings: 0 refuse, 0 misread, 0 warn"));

  const auto undone = dir_.Run({"undo", "j.csv"});
  EXPECT_EQ(undone.ExitStatus, 0) << undone.Out << undone.Err;
  EXPECT_EQ(ReadFileBytes(dir_.At(twice_)), twiceBefore);
  EXPECT_EQ(ReadFileBytes(dir_.At(comma_)), commaBefore);
}

TEST_F(TCliRepairTest, WhatCannotBeMendedIsNamedAndExitsOne) {
  const std::string before = ReadFileBytes(dir_.At(mode_));
  const auto result = dir_.Run({"repair", mode_, "--journal", "j.csv"});
  EXPECT_EQ(result.ExitStatus, 1) << result.Out << result.Err;
  EXPECT_THAT(result.Out, HasSubstr(mode_ + "\t0\tnot mended\trefuse\tmalformed_mode\trepair cannot mend it\n"));
  EXPECT_THAT(result.Out, HasSubstr(mode_ + "\tnothing repair can mend; left untouched\n"));
  EXPECT_EQ(ReadFileBytes(dir_.At(mode_)), before);
  // Nothing was saved, so no journal appears even though --journal asked for one.
  EXPECT_FALSE(fs::exists(dir_.At("j.csv")));
}

TEST_F(TCliRepairTest, CopiesUnderOutLeaveTheOriginals) {
  const std::string before = ReadFileBytes(dir_.At(twice_));
  const auto result = dir_.Run({"repair", "exp", "--out", "out"});
  EXPECT_EQ(result.ExitStatus, 0) << result.Out << result.Err;
  EXPECT_EQ(ReadFileBytes(dir_.At(twice_)), before);
  EXPECT_TRUE(fs::exists(dir_.At("out/twice.fcs")));
  // Only mended files are copied, so the check of out below covers twice.fcs and comma.fcs but not
  // clean.fcs.
  EXPECT_FALSE(fs::exists(dir_.At("out/clean.fcs")));
  const auto checked = dir_.Run({"check", "out"});
  EXPECT_EQ(checked.ExitStatus, 0) << checked.Out;
}

TEST_F(TCliRepairTest, WrongUsageExitsTwo) {
  // The first list spells out its type because the element type of the braced range is deduced
  // from it; the bare lists after it cannot supply one.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"repair"}, {"repair", twice_, "--out", "out", "--journal", "j.csv"},
        {"repair", twice_, "--trim"}}) {
    // The last argument tells the cases apart: repair, j.csv, --trim.
    SCOPED_TRACE(arguments.back());
    const auto result = dir_.Run(arguments);
    EXPECT_EQ(result.ExitStatus, 2) << result.Out << result.Err;
  }
}

// Ctrl-C after the first file (clean.fcs, in path order) leaves the two after it as they were.
TEST_F(TCliRepairTest, CtrlCStopsBetweenFiles) {
  const std::string commaBefore = ReadFileBytes(dir_.At(comma_));
  const std::string twiceBefore = ReadFileBytes(dir_.At(twice_));
  TCliSettings settings;
  settings.InterruptAfterFiles = 1;
  const auto result = dir_.RunInProcess({"repair", "exp", "--journal", "j.csv"}, settings);
  // 130 is 128 plus 2, the number of SIGINT, as shells report an interrupted program.
  EXPECT_EQ(result.ExitStatus, 130) << result.Out << result.Err;
  EXPECT_THAT(result.Out, HasSubstr(clean_ + ": Unchanged\n"));
  // The count is of files dealt with, not saved: clean.fcs counts although it was Unchanged.
  EXPECT_THAT(result.Out, HasSubstr("stopped after 1 of 3 files"));
  EXPECT_EQ(ReadFileBytes(dir_.At(comma_)), commaBefore);
  EXPECT_EQ(ReadFileBytes(dir_.At(twice_)), twiceBefore);
}

}  // namespace
