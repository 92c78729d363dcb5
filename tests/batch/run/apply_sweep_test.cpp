// The fault sweep of a run: every call an apply, a run of copies or an undo makes that
// changes the file system is made to fail in turn, once alone and once with every call
// after it, and after each run every file must be wholly old or wholly new, no temporary
// file left behind, the journal able to put back every file the run changed, and each
// file's outcome true to what happened to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "batch/panel/findfiles.h"
#include "batch/panel/panel.h"
#include "batch/plan/mapping.h"
#include "batch/run/apply.h"
#include "batch/run/undo.h"
#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "fcs/fcs.h"
#include "tests/support/faultsystem.h"
#include "tests/support/fcsbuilder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FailedToRemove;
using testsupport::ReadFileBytes;
using testsupport::SweepFaults;
using testsupport::TFaultSystem;
using testsupport::TSystemCall;
using testsupport::TTempDir;

const std::string kRule = "short,long,new_short,new_long\nHLADR,,HLA-DR,\n";
constexpr size_t kFiles = 3;

std::string SourceFile(int events) {
  return testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", "CD8 PE"}, {"HLADR", ""}}, events)
      .Key("$SPILLOVER", "2,CD8,HLADR,1,0.1,0.2,1")
      .Build();
}

// A run's folder: kFiles files (canonical paths), their plans, and the bytes each holds
// before the run and after a run without faults.
struct TStudy {
  TTempDir Dir;
  std::vector<std::string> Paths;
  std::vector<std::string> Before;
  std::vector<TFilePlan> Plans;

  TStudy() {
    for (size_t i = 0; i < kFiles; ++i) {
      const std::string bytes = SourceFile(static_cast<int>(i) + 2);
      Paths.push_back(fs::canonical(Dir.Write("t" + std::to_string(i) + ".fcs", bytes)).string());
      Before.push_back(bytes);
    }
    const TMapping mapping = ParseMapping(ReadCsv(kRule), "m.csv", Dir.Path().string());
    Plans = PlanNames(mapping, ReadPanel(FindFcsFiles(Paths)), "m.csv");
  }

  std::string Folder() const { return fs::canonical(Dir.Path()).string(); }
  std::string JournalPath() const { return Folder() + "/journal.csv"; }
  std::string OutFolder() const { return Folder() + "/out"; }
  // Joined as the run joins a copy's name to the folder: with this system's separator.
  std::string CopyOf(size_t i) const { return (fs::path(OutFolder()) / ("t" + std::to_string(i) + ".fcs")).string(); }
};

// The bytes of each file after a run without faults: the same in every folder.
const std::vector<std::string>& After() {
  static const std::vector<std::string> after = [] {
    TStudy study;
    TApplyOptions options;
    std::vector<std::string> bytes;
    for (const TFileResult& result : ApplyPlan(study.Plans, options)) EXPECT_EQ(result.Outcome, TFileOutcome::Saved);
    for (const std::string& path : study.Paths) bytes.push_back(ReadFileBytes(path));
    return bytes;
  }();
  return after;
}

std::vector<TFileResult> ApplyInPlace(const TStudy& study, TSystem& system);

// The bytes of each file after a run and its undo without faults: the old names, in a
// layout of the undo's own.
const std::vector<std::string>& Undone() {
  static const std::vector<std::string> undone = [] {
    TStudy study;
    for (const TFileResult& result : ApplyInPlace(study, DefaultSystem())) EXPECT_EQ(result.Outcome, TFileOutcome::Saved);
    for (const TFileResult& result : UndoJournal(ReadJournal(study.JournalPath()).Entries)) {
      EXPECT_EQ(result.Outcome, TFileOutcome::Saved);
    }
    std::vector<std::string> bytes;
    for (const std::string& path : study.Paths) bytes.push_back(ReadFileBytes(path));
    return bytes;
  }();
  return undone;
}

// The place in calls of the call that put file's new version in place: the exchange or
// rename from its temporary name, or the copy's move to its name.
std::optional<size_t> ReplaceOf(const std::vector<TSystemCall>& calls, const std::string& temp) {
  for (size_t at = 0; at < calls.size(); ++at) {
    const TSystemCall& call = calls[at];
    if (call.Path == temp && (call.Name == "Exchange" || call.Name == "Replace" || call.Name == "RenameNoReplace")) {
      return at;
    }
  }
  return std::nullopt;
}

// A file the run put in place is Saved only when no folder flush failed between its
// replace and the next file's, and SavedNotDurable only when one did.
void CheckDurability(const TFaultSystem& system, const std::vector<std::string>& temps, size_t file,
                     const TFileResult& result) {
  const std::vector<TSystemCall> calls = system.Calls();
  const std::optional<size_t> replaced = ReplaceOf(calls, temps[file]);
  ASSERT_TRUE(replaced.has_value()) << "a file told saved was never put in place";
  size_t next = calls.size();
  for (size_t other = file + 1; other < temps.size(); ++other) {
    if (const std::optional<size_t> at = ReplaceOf(calls, temps[other])) next = std::min(next, *at);
  }
  bool flushFailed = false;
  for (const size_t at : system.FailedCallPlaces()) {
    if (at > *replaced && at < next && calls[at].Name == "FlushFolder") flushFailed = true;
  }
  EXPECT_EQ(result.Outcome, flushFailed ? TFileOutcome::SavedNotDurable : TFileOutcome::Saved) << result.Message;
}

std::string Describe(const TFaultSystem& system) {
  std::string text;
  for (const TSystemCall& call : system.FailedCalls()) text += call.Name + " " + call.Path + "; ";
  return text.empty() ? "no fault" : "failed: " + text;
}

// Every file old or new, the outcome saying which, no temporary file left unless its
// removal was what failed, and then the outcome of a file that failed names it.
void CheckFiles(const TStudy& study, const TFaultSystem& system, const std::vector<TFileResult>& results) {
  std::vector<std::string> temps;
  for (const std::string& path : study.Paths) temps.push_back(TempFileName(path));
  for (size_t i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(study.Paths[i]);
    const std::string now = ReadFileBytes(study.Paths[i]);
    const bool isNew = now == After()[i];
    EXPECT_TRUE(isNew || now == study.Before[i]) << "the file is neither the old one nor the new one";
    const bool toldSaved = i < results.size() && results[i].IsSaved();
    EXPECT_EQ(toldSaved, isNew) << (i < results.size() ? OutcomeText(results[i]) : "no result");
    if (toldSaved && isNew) CheckDurability(system, temps, i, results[i]);
    if (!FailedToRemove(system, temps[i])) {
      EXPECT_FALSE(fs::exists(temps[i])) << "a temporary file is left";
    } else if (i < results.size() && results[i].Outcome == TFileOutcome::Failed && fs::exists(temps[i])) {
      EXPECT_THAT(results[i].Message, testing::HasSubstr("the unfinished file " + temps[i] + " could not be removed"));
    }
  }
}

// A file whose save left the file it replaced at the temporary name says so; the user then
// moves that away before the next save, as the test does.
void CheckLeftBehindIsTold(const TStudy& study, const TFaultSystem& system, const std::vector<TFileResult>& results) {
  for (size_t i = 0; i < kFiles && i < results.size(); ++i) {
    const std::string temp = TempFileName(study.Paths[i]);
    if (!results[i].IsSaved() || !FailedToRemove(system, temp) || !fs::exists(temp)) continue;
    EXPECT_THAT(results[i].Messages, testing::Contains(LeftBehindText(temp))) << study.Paths[i];
    fs::remove(temp);
  }
}

// What an undo without faults makes of the journal: every file back as it was. What the
// run could not remove (a temporary file, a journal that never got a file's rows) is moved
// away first, as the user must.
void CheckUndoPutsBack(const TStudy& study, const TFaultSystem& system) {
  for (const TSystemCall& call : system.FailedCalls()) {
    if (call.Name == "Remove" && call.Path != study.JournalPath()) fs::remove(call.Path);
  }
  if (fs::exists(study.JournalPath())) {
    TJournal journal;
    try {
      journal = ReadJournal(study.JournalPath());
    } catch (const EBatchError& error) {
      EXPECT_TRUE(FailedToRemove(system, study.JournalPath())) << error.what();
    }
    for (const TFileResult& result : UndoJournal(journal.Entries)) {
      EXPECT_TRUE(result.IsSaved() || result.Outcome == TFileOutcome::Unchanged) << OutcomeText(result);
    }
  }
  for (size_t i = 0; i < kFiles; ++i) {
    const std::string now = ReadFileBytes(study.Paths[i]);
    EXPECT_TRUE(now == study.Before[i] || now == Undone()[i]) << study.Paths[i] << " is not put back";
  }
}

std::vector<TFileResult> ApplyInPlace(const TStudy& study, TSystem& system) {
  std::unique_ptr<TJournalWriter> journal;
  try {
    journal = std::make_unique<TJournalWriter>(study.JournalPath(), kJournalVersion, system);
  } catch (const EBatchError&) {
    return {};  // no journal, no run: nothing may have changed
  }
  TApplyOptions options;
  options.Journal = journal.get();
  options.System = &system;
  return ApplyPlan(study.Plans, options);
}

struct TSweepMode {
  const char* Name;
  std::errc Error;
  bool Persistent;
};

const TSweepMode kModes[] = {
    {"EIO, once", std::errc::io_error, false},
    {"EIO, from then on", std::errc::io_error, true},
};

TEST(TApplySweepTest, AnInPlaceRunWithAJournalEndsTrueWhereverItFails) {
  const TSweepMode modes[] = {
      kModes[0],
      kModes[1],
      {"a full disk, once", std::errc::no_space_on_device, false},
      {"a full disk from then on", std::errc::no_space_on_device, true},
  };
  for (const TSweepMode& mode : modes) {
    SCOPED_TRACE(mode.Name);
    const size_t runs = SweepFaults(mode.Error, mode.Persistent, [&](TFaultSystem& system, size_t callNumber) {
      SCOPED_TRACE("call " + std::to_string(callNumber));
      const TStudy study;
      const std::vector<TFileResult> results = ApplyInPlace(study, system);
      SCOPED_TRACE(Describe(system));
      CheckFiles(study, system, results);
      CheckLeftBehindIsTold(study, system, results);
      CheckUndoPutsBack(study, system);
    });
    EXPECT_GT(runs, kFiles * 4) << "the sweep reached too few calls to have failed each file's";
  }
}

TEST(TApplySweepTest, ARunOfCopiesEndsTrueWhereverItFails) {
  for (const TSweepMode& mode : kModes) {
    SCOPED_TRACE(mode.Name);
    const size_t runs = SweepFaults(mode.Error, mode.Persistent, [&](TFaultSystem& system, size_t callNumber) {
      SCOPED_TRACE("call " + std::to_string(callNumber));
      const TStudy study;
      TApplyOptions options;
      options.OutFolder = study.OutFolder();
      options.System = &system;
      const std::vector<TFileResult> results = ApplyPlan(study.Plans, options);
      SCOPED_TRACE(Describe(system));
      ASSERT_EQ(results.size(), kFiles);
      for (size_t i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(study.Paths[i]);
        EXPECT_EQ(ReadFileBytes(study.Paths[i]), study.Before[i]) << "a copy changed its original";
        const std::string copy = study.CopyOf(i);
        const bool copied = fs::exists(copy);
        if (copied) {
          EXPECT_EQ(ReadFileBytes(copy), After()[i]) << "the copy is not whole";
        }
        EXPECT_EQ(results[i].IsSaved(), copied) << OutcomeText(results[i]);
        if (!FailedToRemove(system, TempFileName(copy))) {
          EXPECT_FALSE(fs::exists(TempFileName(copy)));
        } else if (results[i].Outcome == TFileOutcome::Failed && fs::exists(TempFileName(copy))) {
          EXPECT_THAT(results[i].Message,
                      testing::HasSubstr("the unfinished file " + TempFileName(copy) + " could not be removed"));
        }
      }
    });
    EXPECT_GT(runs, kFiles * 4);
  }
}

TEST(TApplySweepTest, AnUndoEndsTrueWhereverItFailsAndASecondUndoFinishesIt) {
  for (const TSweepMode& mode : kModes) {
    SCOPED_TRACE(mode.Name);
    const size_t runs = SweepFaults(mode.Error, mode.Persistent, [&](TFaultSystem& system, size_t callNumber) {
      SCOPED_TRACE("call " + std::to_string(callNumber));
      const TStudy study;
      const std::vector<TFileResult> applied = ApplyInPlace(study, DefaultSystem());
      ASSERT_EQ(applied.size(), kFiles);
      const TJournal journal = ReadJournal(study.JournalPath());
      TUndoOptions options;
      options.System = &system;
      const std::vector<TFileResult> results = UndoJournal(journal.Entries, options);
      SCOPED_TRACE(Describe(system));
      ASSERT_EQ(results.size(), kFiles);
      for (size_t i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(study.Paths[i]);
        const std::string now = ReadFileBytes(study.Paths[i]);
        const bool putBack = now == Undone()[i];
        EXPECT_TRUE(putBack || now == After()[i]) << "the file is neither the old one nor the new one";
        EXPECT_EQ(results[i].IsSaved(), putBack) << OutcomeText(results[i]);
        if (!FailedToRemove(system, TempFileName(study.Paths[i]))) {
          EXPECT_FALSE(fs::exists(TempFileName(study.Paths[i])));
        }
      }
      CheckLeftBehindIsTold(study, system, results);
      CheckUndoPutsBack(study, system);
    });
    EXPECT_GT(runs, kFiles * 4);
  }
}

// Call N of the sweep is the same call on every run: the helpers run inline, and nothing
// else decides the order.
TEST(TApplySweepTest, TwoRunsMakeTheSameCalls) {
  std::vector<std::vector<TSystemCall>> runs;
  for (int run = 0; run < 2; ++run) {
    const TStudy study;
    TFaultSystem system;
    for (const TFileResult& result : ApplyInPlace(study, system)) EXPECT_EQ(result.Outcome, TFileOutcome::Saved);
    runs.push_back(testsupport::CallsUnder(system, study.Folder()));
  }
  EXPECT_GT(runs[0].size(), kFiles * 4);
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace

namespace {

// A disk that holds the files and one new file more: as much as saving them one at a time
// needs. The first file's commit is held until the second file's write has found the disk
// full, which is the moment an overlapped run used to need twice the space.
class THeldCommitSystem : public TFaultSystem {
public:
  explicit THeldCommitSystem(std::string firstFile) : firstFile_(std::move(firstFile)) { SetRunsHelpersInline(false); }

  std::error_code Exchange(const std::string& first, const std::string& second) override {
    HoldFirst(first, second);
    return TFaultSystem::Exchange(first, second);
  }
  std::error_code Replace(const std::string& from, const std::string& to) override {
    HoldFirst(from, to);
    return TFaultSystem::Replace(from, to);
  }
  std::error_code WriteAt(TFileHandle handle, int64_t offset, std::span<const std::byte> bytes) override {
    const std::error_code error = TFaultSystem::WriteAt(handle, offset, bytes);
    if (error == std::errc::no_space_on_device) Release();
    return error;
  }

  bool DiskFilled() const {
    const std::lock_guard lock(mutex_);
    return filled_;
  }

private:
  void HoldFirst(const std::string& a, const std::string& b) {
    if (a != firstFile_ && b != firstFile_) return;
    std::unique_lock lock(mutex_);
    if (std::exchange(held_, true)) return;
    // Bounded, so that a run that never fills the disk fails its test rather than hangs.
    released_.wait_for(lock, std::chrono::seconds(30), [this] { return filled_; });
  }
  void Release() {
    const std::lock_guard lock(mutex_);
    filled_ = true;
    released_.notify_all();
  }

  std::string firstFile_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool filled_ = false;
};

TEST(TApplySpaceTest, AnOverlappedRunNeedsNoMoreSpaceThanOneFileAtATime) {
  TStudy study;
  int64_t largest = 0;
  for (const std::string& bytes : study.Before) largest = std::max(largest, static_cast<int64_t>(bytes.size()));
  THeldCommitSystem system(study.Paths[0]);
  // One new file and a little more; less than the two new files an overlap holds at once.
  system.SetFreeSpace(largest + largest / 2);
  TApplyOptions options;
  options.System = &system;
  const std::vector<TFileResult> results = ApplyPlan(study.Plans, options);
  EXPECT_TRUE(system.DiskFilled()) << "the second file never met a full disk: the test did not aim where it meant";
  ASSERT_EQ(results.size(), kFiles);
  for (size_t i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(study.Paths[i]);
    EXPECT_EQ(results[i].Outcome, TFileOutcome::Saved) << results[i].Message;
    EXPECT_EQ(ReadFileBytes(study.Paths[i]), After()[i]);
    EXPECT_FALSE(fs::exists(study.Paths[i] + ".tmp"));
  }
}

}  // namespace
