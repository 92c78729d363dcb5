// An apply or undo killed while it saves a file: each file is still the old one or wholly
// the new one, never a mix, the journal names exactly the files that may have changed, and
// undo run again finishes the work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "batch/run/apply.h"
#include "batch/journal/journal.h"
#include "batch/plan/mapping.h"
#include "batch/plan/plan.h"
#include "batch/run/undo.h"
#include "fcs/fcs.h"
#include "tests/support/clirun.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/savepoints.h"

namespace {

using testsupport::RunCli;
using testsupport::TSavePoint;
using testsupport::TTempDir;

std::string ShortName(const std::string& path, int32_t parIndex) {
  const TFCStream stream(path);
  if (stream.Failed || stream.DataSets.empty()) return "(does not open)";
  return stream.DataSets[0]->GetParShortName(parIndex);
}

TEST(TUndoFaultTest, AnUndoKilledWhileItSavesLeavesEachFileWholeAndUndoesAgain) {
  const struct {
    const char* Name;
    TSavePoint Point;
    const char* NameAfterKill;
  } cases[] = {
      {"killed before the put-back file replaces the renamed one", TSavePoint::BeforeReplace, "HLA-DR"},
      {"killed after the put-back file replaced the renamed one", TSavePoint::AfterReplace, "HLADR"},
  };
  for (const auto& killed : cases) {
    SCOPED_TRACE(killed.Name);
    TTempDir dir;
    std::filesystem::create_directories(dir.Path() / "exp");
    const std::string tube =
        dir.Write("exp/a.fcs", testsupport::NamedDataset({{"FSC-A", ""}, {"HLADR", ""}}, 1).Build());
    const std::string mapping = dir.Write("rules.csv", "short,long,new_short,new_long\nHLADR,,HLA-DR,\n");
    const std::string journal = (dir.Path() / "j.csv").string();
    const auto applied = RunCli({"apply", mapping, (dir.Path() / "exp").string(), "--journal", journal});
    ASSERT_EQ(applied.ExitStatus, 0) << applied.Out << applied.Err;
    ASSERT_EQ(ShortName(tube, 1), "HLA-DR");

    const pid_t child = testsupport::ForkStoppingAt(killed.Point, [&](TSystem& system) {
      TUndoOptions options;
      options.System = &system;
      UndoJournal(ReadJournal(journal).Entries, options);
    });
    ASSERT_GT(child, 0);
    ASSERT_TRUE(testsupport::KillWhereStopped(child)) << "the undo ended without reaching the point the kill aims at";
    EXPECT_EQ(ShortName(tube, 1), killed.NameAfterKill);
    // What a killed save leaves at its temporary name, the next save refuses to replace
    // (it may be someone else's): the user moves it away, as the panel tells them.
    std::filesystem::remove(tube + ".tmp");

    const auto undone = RunCli({"undo", journal});
    EXPECT_EQ(undone.ExitStatus, 0) << undone.Out << undone.Err;
    EXPECT_EQ(ShortName(tube, 1), "HLADR");
  }
}

// An apply writes the next file while the one before is put in place: killed at either
// side of the first replace, the first file is old or new, the next one old, and only the
// first is journalled.
TEST(TUndoFaultTest, AnApplyKilledAroundAReplaceLeavesTheNextFileAsItWas) {
  const struct {
    const char* Name;
    TSavePoint Point;
    const char* FirstAfterKill;
  } cases[] = {
      {"killed before the first file is replaced", TSavePoint::BeforeReplace, "HLADR"},
      {"killed after the first file is replaced", TSavePoint::AfterReplace, "HLA-DR"},
  };
  for (const auto& killed : cases) {
    SCOPED_TRACE(killed.Name);
    TTempDir dir;
    std::filesystem::create_directories(dir.Path() / "exp");
    std::vector<std::string> tubes;
    for (const char* name : {"exp/a.fcs", "exp/b.fcs", "exp/c.fcs"}) {
      tubes.push_back(dir.Write(name, testsupport::NamedDataset({{"FSC-A", ""}, {"HLADR", ""}}, 1).Build()));
    }
    const std::string mapping = dir.Write("rules.csv", "short,long,new_short,new_long\nHLADR,,HLA-DR,\n");
    const std::string journal = (dir.Path() / "j.csv").string();
    const std::vector<TFilePlan> plans =
        PlanNames(ReadMapping(mapping), ReadPanel(FindFcsFiles({(dir.Path() / "exp").string()})), mapping);

    const pid_t child = testsupport::ForkStoppingAt(killed.Point, [&](TSystem& system) {
      TJournalWriter writer(journal, kJournalVersion, system);
      TApplyOptions options;
      options.Journal = &writer;
      options.System = &system;
      ApplyPlan(plans, options);
    });
    ASSERT_GT(child, 0);
    ASSERT_TRUE(testsupport::KillWhereStopped(child)) << "the apply ended without reaching the point the kill aims at";
    EXPECT_EQ(ShortName(tubes[0], 1), killed.FirstAfterKill);
    EXPECT_EQ(ShortName(tubes[1], 1), "HLADR");
    EXPECT_EQ(ShortName(tubes[2], 1), "HLADR");
    const TJournal read = ReadJournal(journal);
    ASSERT_EQ(read.Entries.size(), 1U);
    EXPECT_EQ(read.Entries[0].Path, std::filesystem::canonical(tubes[0]).string());

    for (const std::string& tube : tubes) std::filesystem::remove(tube + ".tmp");
    const auto undone = RunCli({"undo", journal});
    EXPECT_EQ(undone.ExitStatus, 0) << undone.Out << undone.Err;
    for (const std::string& tube : tubes) EXPECT_EQ(ShortName(tube, 1), "HLADR") << tube;
  }
}

// A FIFO put where a journalled file was: the undo says so and goes on, rather than wait
// for ever for a writer of the FIFO (the alarm ends an undo that waits, failing the test).
TEST(TUndoFaultTest, AFifoAtAJournalledPathIsRefusedWithoutWaiting) {
  TTempDir dir;
  std::filesystem::create_directories(dir.Path() / "exp");
  const std::string fifo =
      dir.Write("exp/a.fcs", testsupport::NamedDataset({{"FSC-A", ""}, {"HLADR", ""}}, 1).Build());
  const std::string tube =
      dir.Write("exp/b.fcs", testsupport::NamedDataset({{"FSC-A", ""}, {"HLADR", ""}}, 1).Build());
  const std::string mapping = dir.Write("rules.csv", "short,long,new_short,new_long\nHLADR,,HLA-DR,\n");
  const std::string journal = (dir.Path() / "j.csv").string();
  const auto applied = RunCli({"apply", mapping, (dir.Path() / "exp").string(), "--journal", journal});
  ASSERT_EQ(applied.ExitStatus, 0) << applied.Out << applied.Err;
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

  const auto undone = RunCli({"undo", journal}, {.InChild = [] { ::alarm(30); }});
  EXPECT_EQ(undone.ExitStatus, 1) << "ended by signal " << undone.ExitStatus - 128;
  EXPECT_THAT(undone.Out + undone.Err,
              testing::HasSubstr("Cannot open " + std::filesystem::canonical(fifo).string() +
                                 ": it is not a regular file"));
  EXPECT_EQ(ShortName(tube, 1), "HLADR");
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
}

}  // namespace
