// The undo run over files and their workspaces: every workspace is checked before any file
// is touched, and one that cannot be put back holds back the files it refers to, and only
// those, unless the user asks for the files alone.
#include "batch/run/undorun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "batch/journal/journal.h"
#include "batch/panel/findfiles.h"
#include "batch/panel/panel.h"
#include "batch/plan/mapping.h"
#include "batch/run/applyrun.h"
#include "fcs/fcs.h"
#include "numeric/common.h"
#include "tests/support/faultsystem.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/workspacebuilder.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::ExperimentFcs;
using testsupport::ExperimentWorkspace;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;

// A folder that takes no new file, as one the user may not write to refuses one (root
// writes there all the same, so the refusal comes through the seam).
class TFolderRefusingSystem : public testsupport::TFaultSystem {
public:
  explicit TFolderRefusingSystem(std::string folder) : folder_(std::move(folder)) {}
  std::error_code CheckWritable(const std::string& path) override {
    if (path == folder_) return std::make_error_code(std::errc::permission_denied);
    return TFaultSystem::CheckWritable(path);
  }

private:
  std::string folder_;
};

std::string ShortName(const std::string& path) { return TFCStream(path).DataSets[0]->GetParShortName(1); }

class TUndoRunTest : public testing::Test {
protected:
  // Two files, each with its own workspace in a folder of its own.
  void SetUp() override {
    for (const char* folder : {"exp", "wa", "wb"}) fs::create_directories(dir_.Path() / folder);
    a_ = dir_.Write("exp/a.fcs", ExperimentFcs("a.fcs", 4));
    b_ = dir_.Write("exp/b.fcs", ExperimentFcs("b.fcs", 4));
    wa_ = dir_.Write("wa/exp.wsp", ExperimentWorkspace("FITC-A", "CD3", {"a.fcs"}));
    wb_ = dir_.Write("wb/exp.wsp", ExperimentWorkspace("FITC-A", "CD3", {"b.fcs"}));
    mapping_ = dir_.Write("rules.csv", "short,long,new_short,new_long\r\nFITC-A,,CD3-A,CD3 FITC\r\n");
  }

  std::string Apply(const std::string& journalName = "j.csv") {
    const TPanel panel = ReadPanel(FindFcsFiles({(dir_.Path() / "exp").string()}));
    TApplySettings settings;
    settings.JournalPath = (dir_.Path() / journalName).string();
    settings.JournalFolder = (dir_.Path() / "journals").string();
    settings.WorkspacePaths = {wa_, wb_};
    TApplyRun run(panel, PlanNames(ReadMapping(mapping_), panel, mapping_), settings);
    const TApplyOutcome outcome = run.Run(true);
    EXPECT_TRUE(outcome.Complete(2));
    return outcome.JournalPath;
  }

  static std::vector<std::string> Outcomes(const std::vector<TFileResult>& results) {
    std::vector<std::string> texts;
    for (const TFileResult& result : results) texts.push_back(OutcomeText(result));
    return texts;
  }

  TTempDir dir_;
  std::string a_, b_, wa_, wb_, mapping_;
};

TEST_F(TUndoRunTest, AWorkspaceThatCannotBePutBackHoldsBackItsFilesAndNoOthers) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string& workspace)> Obstruct;
    bool RefuseFolder;
    std::string Why;  // the workspace's outcome
  };
  const std::vector<TCase> cases = {
      {"saved by the analysis program since",
       [](const std::string& workspace) { std::ofstream(workspace, std::ios::app) << "<!-- saved -->\n"; }, false,
       "Skipped: changed since the apply (its bytes are not those the journal recorded)"},
      {"a leftover at its temporary name",
       [](const std::string& workspace) { std::ofstream(workspace + ".tmp") << "left by a killed save"; }, false,
       "something already stands at that name"},
      {"its folder takes no new file", [](const std::string&) {}, true, "Cannot create"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    const std::string journal = Apply(std::string(c.Name) + ".csv");
    c.Obstruct(wa_);
    const std::string waNow = ReadFileBytes(wa_);
    TFolderRefusingSystem system(c.RefuseFolder ? fs::canonical(dir_.Path() / "wa").string() : "");
    TUndoRun run(journal, (dir_.Path() / "journals").string(), system);
    const std::vector<THeldWorkspace> held = run.HeldWorkspaces();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].Index, 0u);
    EXPECT_EQ(held[0].FileCount, 1u);
    EXPECT_THAT(OutcomeText(held[0].Check), HasSubstr(c.Why));

    const TUndoOutcome together = run.Run();
    ASSERT_EQ(together.Files.size(), 2u);
    EXPECT_EQ(together.Files[0].Skip, TSkipReason::WorkspaceHeld);
    EXPECT_THAT(OutcomeText(together.Files[0]),
                HasSubstr("not put back: its workspace " + Escape(fs::canonical(wa_).string()) + " cannot be put back"));
    EXPECT_EQ(OutcomeText(together.Files[1]), "Saved");
    ASSERT_EQ(together.Workspaces.size(), 2u);
    EXPECT_THAT(OutcomeText(together.Workspaces[0]), HasSubstr(c.Why));
    EXPECT_EQ(OutcomeText(together.Workspaces[1]), "Saved");
    EXPECT_FALSE(together.Retired);
    EXPECT_EQ(ShortName(a_), "CD3-A");
    EXPECT_EQ(ShortName(b_), "FITC-A");
    EXPECT_EQ(ReadFileBytes(wa_), waNow);
    EXPECT_EQ(ReadFileBytes(wb_), ExperimentWorkspace("FITC-A", "CD3", {"b.fcs"}));

    const TUndoOutcome filesOnly = TUndoRun(journal, (dir_.Path() / "journals").string(), system)
                                       .Run({}, TUndoScope::FilesOnly);
    EXPECT_THAT(Outcomes(filesOnly.Files), ElementsAre("Saved", "Unchanged"));
    EXPECT_THAT(Outcomes(filesOnly.Workspaces),
                ElementsAre("Skipped: not put back: the undo was of the files only", "Unchanged"));
    EXPECT_EQ(ShortName(a_), "FITC-A");
    EXPECT_EQ(ReadFileBytes(wa_), waNow);
    fs::remove(wa_ + ".tmp");
  }
}

// A journal written before workspaces named their files: a workspace that cannot be put
// back holds back every file of the run, since any of them may be one it refers to.
TEST_F(TUndoRunTest, InAnOlderJournalAWorkspaceHoldsBackEveryFile) {
  const std::string journal = Apply();
  std::string text = ReadFileBytes(journal);
  text.replace(0, text.find("\r\n"), "tolvink-journal," + std::to_string(kLayoutJournalVersion));
  for (size_t at = text.find("\r\nrefers,"); at != std::string::npos; at = text.find("\r\nrefers,")) {
    text.erase(at, text.find("\r\n", at + 2) - at);
  }
  const std::string older = dir_.Write("older.csv", text);
  std::ofstream(wa_, std::ios::app) << "<!-- saved -->\n";
  TUndoRun run(older, (dir_.Path() / "journals").string());
  ASSERT_EQ(run.Journal().Version, kLayoutJournalVersion);
  const std::vector<THeldWorkspace> held = run.HeldWorkspaces();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].FileCount, 2u);
  const TUndoOutcome outcome = run.Run();
  ASSERT_EQ(outcome.Files.size(), 2u);
  EXPECT_EQ(outcome.Files[0].Skip, TSkipReason::WorkspaceHeld);
  EXPECT_EQ(outcome.Files[1].Skip, TSkipReason::WorkspaceHeld);
  // The other workspace's files stay renamed, so it stays as the run left it.
  EXPECT_THAT(Outcomes(outcome.Workspaces)[1], HasSubstr("not put back: a file of the run was not"));
  EXPECT_EQ(ShortName(b_), "CD3-A");
}

TEST_F(TUndoRunTest, FilesAndWorkspacesThatCanAllBePutBackAreAndTheJournalIsRetired) {
  const std::string journal = Apply();
  TUndoRun run(journal, (dir_.Path() / "journals").string());
  EXPECT_THAT(run.HeldWorkspaces(), ElementsAre());
  const TUndoOutcome outcome = run.Run();
  EXPECT_THAT(Outcomes(outcome.Files), ElementsAre("Saved", "Saved"));
  EXPECT_THAT(Outcomes(outcome.Workspaces), ElementsAre("Saved", "Saved"));
  EXPECT_TRUE(outcome.Retired);
  EXPECT_EQ(ReadFileBytes(wa_), ExperimentWorkspace("FITC-A", "CD3", {"a.fcs"}));
  EXPECT_EQ(ShortName(a_), "FITC-A");
}

}  // namespace
