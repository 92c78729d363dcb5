// A run's results as kinds: how each is worded, counted and summed up.
#include "batch/plan/fileresult.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TFileResult NotDurable() {
  TFileResult result = SavedResult();
  result.Outcome = TFileOutcome::SavedNotDurable;
  result.Message = "Saved /a.fcs, but cannot flush its folder to disk: Input/output error";
  return result;
}

TEST(TFileResultTest, EachKindIsWordedOnceAndKnowsWhetherTheFileIsInPlace) {
  // A copy's path made of the folder given and the names below the folder searched, joined
  // by either separator, is printed escaped with the system's own alone.
  TFileResult copy = SavedResult();
  copy.WrittenTo = "out" + std::string(1, static_cast<char>(std::filesystem::path::preferred_separator)) +
                   "day2/a\tb.fcs";
#ifdef _WIN32
  const std::string copyText = "Saved to out\\\\day2\\\\a\\tb.fcs";
#else
  const std::string copyText = "Saved to out/day2/a\\tb.fcs";
#endif
  struct TCase {
    const char* Name;
    TFileResult Result;
    std::string Text;
    bool Saved;
    bool Complete;
  };
  const std::vector<TCase> cases = {
      {"saved", SavedResult(), "Saved", true, true},
      {"a copy", copy, copyText, true, true},
      {"not durable", NotDurable(), "Saved /a.fcs, but cannot flush its folder to disk: Input/output error", true,
       false},
      {"unchanged", UnchangedResult(), "Unchanged", false, true},
      {"skipped", SkippedResult(TSkipReason::ChangedSince, "changed since the apply"),
       "Skipped: changed since the apply", false, false},
      {"failed", FailedResult("Cannot open /a.fcs"), "Error : Cannot open /a.fcs", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(OutcomeText(c.Result), c.Text);
    EXPECT_EQ(c.Result.IsSaved(), c.Saved);
    EXPECT_EQ(c.Result.IsComplete(), c.Complete);
  }
}

TEST(TRunTallyTest, NotDurableCountsAsSavedIsNamedAndMakesTheRunIncomplete) {
  struct TCase {
    const char* Name;
    std::vector<TFileResult> Results;
    size_t Total;
    std::string Summary;
    bool Complete;
  };
  const std::vector<TCase> cases = {
      {"all saved", {SavedResult(), UnchangedResult()}, 2, "1 saved, 1 unchanged, 0 failed", true},
      {"one not durable", {SavedResult(), NotDurable()}, 2, "2 saved (1 not durable), 0 unchanged, 0 failed", false},
      {"skipped",
       {SkippedResult(TSkipReason::NotConfirmed, "x"), FailedResult("y")},
       2,
       "0 saved, 0 unchanged, 1 skipped, 1 failed",
       false},
      {"stopped", {SavedResult()}, 3, "1 saved, 0 unchanged, 0 failed; stopped after 1 of 3 files", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRunTally tally;
    for (const TFileResult& result : c.Results) tally.Add(result);
    EXPECT_EQ(tally.Summary(c.Total), c.Summary);
    EXPECT_EQ(tally.Complete(), c.Complete);
  }
}

}  // namespace
