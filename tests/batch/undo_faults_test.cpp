// An undo killed while it saves a file: the file is still the renamed one or wholly put
// back, never a mix, and undo run again finishes the work.
#include <gtest/gtest.h>

#include <filesystem>

#include "batch/journal.h"
#include "batch/undo.h"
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

    const pid_t child = testsupport::ForkStoppingAt(killed.Point, [&] { UndoJournal(ReadJournal(journal).Entries); });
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

}  // namespace
