// tolvink-cli workspace, and apply --workspace with its undo, run as a user runs them over
// a small experiment with its workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "batch/journal/journal.h"
#include "fcs/fcs.h"
#include "numeric/common.h"
#include "tests/support/clifolder.h"
#include "tests/support/clirun.h"
#include "tests/support/corpus.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/platformpath.h"
#include "tests/support/workspacebuilder.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::ExperimentFcs;
using testsupport::ExperimentWorkspace;
using testsupport::PrintedPath;
using testsupport::RunCli;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;

std::string ShortName(const std::string& path, int32_t parIndex) {
  return TFCStream(path).DataSets[0]->GetParShortName(parIndex);
}

// The program runs in the test's folder, on paths relative to it; an undo names the files
// and workspaces as its journal does.
class TCliWorkspaceTest : public testing::Test {
protected:
  void SetUp() override {
    dir_.MakeFolder("exp");
    a_ = dir_.Write("exp/a.fcs", ExperimentFcs("a.fcs", 4));
    b_ = dir_.Write("exp/b.fcs", ExperimentFcs("b.fcs", 5));
    workspace_ = dir_.Write("exp.wsp", ExperimentWorkspace());
    mapping_ = dir_.Write("rules.csv", "short,long,new_short,new_long\r\nFITC-A,,CD3-A,CD3 FITC\r\n");
  }

  std::string Journaled(const std::string& name) const { return PrintedPath(dir_.Resolved(name)); }

  testsupport::TCliFolder dir_;
  std::string a_, b_, workspace_, mapping_;
};

TEST_F(TCliWorkspaceTest, WorkspaceListsReferencesSamplesAndTheirFiles) {
  const auto alone = dir_.Run({"workspace", workspace_});
  EXPECT_EQ(alone.ExitStatus, 0) << alone.Err;
  EXPECT_THAT(alone.Out, StartsWith(workspace_ + ": a workspace with 2 samples, 25 channel references\n"
                                    "Samples:\n  a.fcs: a.fcs\n  b.fcs: b.fcs\nReferences:\n"));
  EXPECT_THAT(alone.Out, HasSubstr("  Comp-FITC-A: compensated FITC-A, data-type:name of "
                                   "gating:RectangleGate/gating:dimension/data-type:fcs-dimension, line 54 (sample "
                                   "a.fcs)\n"));

  const auto matched = dir_.Run({"workspace", workspace_, "--files", b_, a_});
  EXPECT_EQ(matched.ExitStatus, 0) << matched.Err;
  EXPECT_THAT(matched.Out, HasSubstr("Samples:\n  a.fcs: " + a_ + "\n  b.fcs: " + b_ + "\n"));

  // One sample without its file, and a reference no channel of the other's file carries.
  std::string otherBytes = ExperimentWorkspace("FITC-A", "CD3", {"a.fcs", "c.fcs"});
  otherBytes.replace(otherBytes.find("&lt;FITC-A&gt;"), 14, "&lt;FITC-H&gt;");
  const std::string other = dir_.Write("other.wsp", otherBytes);
  const auto broken = dir_.Run({"workspace", other, "--files", "exp"});
  EXPECT_EQ(broken.ExitStatus, 1);
  EXPECT_THAT(broken.Out, HasSubstr("  c.fcs: no file matches\n"));
  EXPECT_THAT(broken.Out, HasSubstr("  a.fcs: " + a_ + "\n"));
  EXPECT_THAT(broken.Out, HasSubstr("  <FITC-H>: compensated FITC-H, name of SampleNode/Graph/Axis, line 62 (sample "
                                    "a.fcs): broken, no channel carries it\n"));
  EXPECT_THAT(broken.Out, testing::EndsWith("\n1 broken already\n"));

  EXPECT_EQ(dir_.Run({"workspace"}).ExitStatus, 2);
  EXPECT_EQ(dir_.Run({"workspace", workspace_, a_}).ExitStatus, 2);
  const std::string entity = dir_.Write("entity.xml", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>");
  const auto refused = dir_.Run({"workspace", entity});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Err, "Error : " + entity + " line 1: the document declares a document type (DTD); a workspace "
                         "with a DTD or entity declarations is refused\n");
}

TEST_F(TCliWorkspaceTest, ApplyRenamesFilesAndWorkspaceTogetherAndUndoPutsBothBack) {
  const std::string before = ReadFileBytes(dir_.At(workspace_));
  const auto dry = dir_.Run({"apply", mapping_, "exp", "--workspace", workspace_, "--dry-run"});
  EXPECT_EQ(dry.ExitStatus, 0) << dry.Err;
  EXPECT_THAT(dry.Out, HasSubstr(workspace_ + ":\n  FITC-A -> CD3-A: data-type:name of "));
  EXPECT_THAT(dry.Out, HasSubstr("  Comp-FITC-A -> Comp-CD3-A: data-type:name of "
                                 "gating:RectangleGate/gating:dimension/data-type:fcs-dimension, line 32 (every "
                                 "sample)\n"));
  EXPECT_THAT(dry.Out, HasSubstr("  <FITC-A> -> <CD3-A>: name of SampleNode/Graph/Axis, line 62 (sample a.fcs)\n"));
  EXPECT_THAT(dry.Out, HasSubstr("  CD3 -> CD3 FITC: value of Sample/Keywords/Keyword, line 46 (sample a.fcs)\n"));
  EXPECT_THAT(dry.Out, HasSubstr("  still holds an old name (not changed): name of "
                                 "Sample/SampleNode/Population, line 93 holds FITC-A: \"FITC-A\"\n"));
  EXPECT_EQ(ReadFileBytes(dir_.At(workspace_)), before);

  const std::string journal = "j.csv";
  const auto applied = dir_.Run({"apply", mapping_, "exp", "--workspace", workspace_, "--journal", journal});
  EXPECT_EQ(applied.ExitStatus, 0) << applied.Err;
  EXPECT_THAT(applied.Out, StartsWith(a_ + ": Saved\n" + b_ + ": Saved\n2 saved, 0 unchanged, 0 failed\n" +
                                      workspace_ + ": Saved\n"));
  EXPECT_EQ(ReadFileBytes(dir_.At(workspace_)), ExperimentWorkspace("CD3-A", "CD3 FITC"));
  EXPECT_EQ(ShortName(dir_.At(a_), 1), "CD3-A");
  EXPECT_THAT(ReadFileBytes(dir_.At(journal)),
              StartsWith("tolvink-journal," + std::to_string(kWorkspaceBytesJournalVersion) + "\r\n"));

  const auto undone = dir_.Run({"undo", journal});
  EXPECT_EQ(undone.ExitStatus, 0) << undone.Err;
  EXPECT_EQ(undone.Out, Journaled(a_) + ": Saved\n" + Journaled(b_) + ": Saved\n2 saved, 0 unchanged, 0 failed\n" +
                            Journaled(workspace_) + ": Saved\n");
  EXPECT_EQ(ReadFileBytes(dir_.At(workspace_)), before);
  EXPECT_EQ(ShortName(dir_.At(b_), 1), "FITC-A");
}

TEST_F(TCliWorkspaceTest, AWorkspaceIsNotPutBackWhenOneOfItsFilesIsNot) {
  const std::string journal = "j.csv";
  ASSERT_EQ(dir_.Run({"apply", mapping_, "exp", "--workspace", workspace_, "--journal", journal}).ExitStatus, 0);
  const std::string renamed = ReadFileBytes(dir_.At(workspace_));
  ASSERT_EQ(dir_.Run({"rename", b_, "--short", "2=CD3-H"}).ExitStatus, 0);
  const auto undone = dir_.Run({"undo", journal});
  EXPECT_EQ(undone.ExitStatus, 1);
  EXPECT_THAT(undone.Out, HasSubstr(Journaled(b_) + ": Skipped: changed since the apply"));
  EXPECT_THAT(undone.Out, HasSubstr(Journaled(workspace_) + ": Skipped: not put back: a file of the run was not\n"));
  EXPECT_EQ(ReadFileBytes(dir_.At(workspace_)), renamed);
}

TEST_F(TCliWorkspaceTest, ARunThatWouldBreakReferencesIsRefusedUnlessAllowed) {
  const std::string before = ReadFileBytes(dir_.At(workspace_));
  const std::string aBefore = ReadFileBytes(dir_.At(a_));
  // b.fcs is not among the paths: its sample keeps FITC-A, so the shared matrix cannot change.
  const auto refused = dir_.Run({"apply", mapping_, a_, "--workspace", workspace_, "--journal", "j.csv"});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_THAT(refused.Err, StartsWith("Error : the run would leave workspace references that no channel carries; "
                                      "nothing was written (--dry-run shows why, --allow-broken-references saves all "
                                      "the same):\n  " + workspace_ + ": a rename applies to some of its samples and "
                                      "not to others"));
  EXPECT_EQ(ReadFileBytes(dir_.At(a_)), aBefore);
  EXPECT_FALSE(fs::exists(dir_.At("j.csv")));

  const auto dry = dir_.Run({"apply", mapping_, a_, "--workspace", workspace_, "--dry-run"});
  EXPECT_EQ(dry.ExitStatus, 1);
  EXPECT_THAT(dry.Out, HasSubstr("  cannot change: data-type:name of "));
  EXPECT_THAT(dry.Out, HasSubstr("FITC-A becomes CD3-A in a.fcs but not in b.fcs, which has no file among the paths\n"));
  EXPECT_THAT(dry.Out, HasSubstr("  no channel carries: "));

  const auto allowed = dir_.Run({"apply", mapping_, a_, "--workspace", workspace_, "--journal", "j.csv",
                               "--allow-broken-references"});
  EXPECT_EQ(allowed.ExitStatus, 1);
  EXPECT_THAT(allowed.Out, HasSubstr(workspace_ + ": Skipped: not changed: a rename applies to some of its samples"));
  EXPECT_EQ(ShortName(dir_.At(a_), 1), "CD3-A");
  EXPECT_EQ(ReadFileBytes(dir_.At(workspace_)), before);
}

TEST_F(TCliWorkspaceTest, AWorkspaceWithCopiesUnderOutIsWrongUsage) {
  const auto result = dir_.Run({"apply", mapping_, a_, "--workspace", workspace_, "--out", "copies"});
  EXPECT_EQ(result.ExitStatus, 2);
  EXPECT_THAT(result.Err, StartsWith("tolvink-cli: --workspace goes with a save in place"));
}

TEST_F(TCliWorkspaceTest, AWorkspaceChangedSinceTheDryRunIsReplannedAndOneChangedSinceTheApplyHoldsBackItsFiles) {
  dir_.Run({"apply", mapping_, "exp", "--workspace", workspace_, "--dry-run"});
  // The user drew one more gate on the channel after the dry run.
  const std::string edited = ExperimentWorkspace();
  const std::string withGate =
      edited.substr(0, edited.find("</Groups>")) + "<Extra parameterName=\"Comp-FITC-A\"/>\n" +
      edited.substr(edited.find("</Groups>"));
  fs::remove(dir_.At(workspace_));
  dir_.Write("exp.wsp", withGate);
  const std::string journal = "j.csv";
  const auto applied = dir_.Run({"apply", mapping_, "exp", "--workspace", workspace_, "--journal", journal});
  EXPECT_EQ(applied.ExitStatus, 0) << applied.Err;
  EXPECT_THAT(ReadFileBytes(dir_.At(workspace_)), HasSubstr("<Extra parameterName=\"Comp-CD3-A\"/>"));

  // Saved by the analysis program after the apply: its gates name the new channels, so
  // the files keep them too, and the user is told why and how to have the files back.
  const std::string savedAgain = ReadFileBytes(dir_.At(workspace_)) + "<!-- saved -->\n";
  fs::remove(dir_.At(workspace_));
  dir_.Write("exp.wsp", savedAgain);
  const std::string aRenamed = ReadFileBytes(dir_.At(a_));
  const auto undone = dir_.Run({"undo", journal});
  EXPECT_EQ(undone.ExitStatus, 1);
  EXPECT_THAT(undone.Out, HasSubstr(Journaled(a_) + ": Skipped: not put back: its workspace " + Journaled(workspace_) +
                                    " cannot be put back with it (Skipped: changed since the apply"));
  EXPECT_THAT(undone.Out, HasSubstr(Journaled(workspace_) + ": Skipped: changed since the apply"));
  EXPECT_THAT(undone.Err, HasSubstr("undo with --files-only to put the files back all the same"));
  EXPECT_EQ(ReadFileBytes(dir_.At(workspace_)), savedAgain);
  EXPECT_EQ(ReadFileBytes(dir_.At(a_)), aRenamed);
  EXPECT_EQ(ShortName(dir_.At(b_), 1), "CD3-A");

  const auto filesOnly = dir_.Run({"undo", journal, "--files-only"});
  EXPECT_EQ(filesOnly.ExitStatus, 1);
  EXPECT_THAT(filesOnly.Out, StartsWith(Journaled(a_) + ": Saved\n" + Journaled(b_) + ": Saved\n2 saved, 0 unchanged, "
                                        "0 failed\n" + Journaled(workspace_) +
                                        ": Skipped: not put back: the undo was of the files only\n"));
  EXPECT_EQ(ShortName(dir_.At(a_), 1), "FITC-A");
  EXPECT_EQ(ShortName(dir_.At(b_), 1), "FITC-A");
  EXPECT_EQ(ReadFileBytes(dir_.At(workspace_)), savedAgain);
}

// A value written with a character reference comes back so from the undo, and verify finds
// the workspace as it was before the run.
TEST_F(TCliWorkspaceTest, ACharacterReferenceComesBackByteForByteAndVerifySaysSo) {
  fs::remove(dir_.At(workspace_));
  const std::string before = ExperimentWorkspace("FITC&#45;A");
  workspace_ = dir_.Write("exp.wsp", before);
  const std::string journal = "j.csv";
  ASSERT_EQ(dir_.Run({"apply", mapping_, "exp", "--workspace", workspace_, "--journal", journal}).ExitStatus, 0);
  EXPECT_EQ(ReadFileBytes(dir_.At(workspace_)), ExperimentWorkspace("CD3-A", "CD3 FITC"));
  const auto undone = dir_.Run({"undo", journal});
  EXPECT_EQ(undone.ExitStatus, 0) << undone.Out << undone.Err;
  EXPECT_EQ(ReadFileBytes(dir_.At(workspace_)), before);
  const auto verified = dir_.Run({"verify", journal});
  EXPECT_THAT(verified.Out, HasSubstr("workspace as before the run (an undo put it back)"));
  EXPECT_THAT(verified.Out, Not(HasSubstr("workspace changed since the run")));
}

// A workspace whose encoding cannot hold a new name stops the run, the dry run included,
// before any file is renamed; one that holds a name only as a character reference gets
// that reference back from the undo, byte for byte.
TEST_F(TCliWorkspaceTest, AnIso88591WorkspaceIsRefusedANameItCannotHoldAndGetsItsReferenceBack) {
  const auto latin1 = [](std::string xml) {
    xml.replace(xml.find("encoding=\"UTF-8\""), 16, "encoding=\"ISO-8859-1\"");
    return xml;
  };
  fs::remove(dir_.At(workspace_));
  fs::remove(dir_.At(a_));
  fs::remove(dir_.At(b_));
  a_ = dir_.Write("exp/a.fcs", ExperimentFcs("a.fcs", 4, "CH\u2122" "1"));
  b_ = dir_.Write("exp/b.fcs", ExperimentFcs("b.fcs", 5, "CH\u2122" "1"));
  const std::string before = latin1(ExperimentWorkspace("FITC-A", "CH&#8482;1"));
  workspace_ = dir_.Write("exp.wsp", before);
  const std::string aBefore = ReadFileBytes(dir_.At(a_));

  const std::string unholdable = dir_.Write("unholdable.csv", "short,long,new_short,new_long\r\n"
                                                               "FITC-A,,CD3-A,CD3\u2122\r\n");
  const auto dry = dir_.Run({"apply", unholdable, "exp", "--workspace", workspace_, "--dry-run"});
  EXPECT_EQ(dry.ExitStatus, 1);
  EXPECT_THAT(dry.Out, HasSubstr(workspace_ + ": Error : "));
  EXPECT_THAT(dry.Out, HasSubstr("ISO-8859-1"));
  const auto refused = dir_.Run({"apply", unholdable, "exp", "--workspace", workspace_, "--journal", "r.csv"});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_THAT(refused.Err, HasSubstr("a workspace cannot be changed; nothing was written"));
  EXPECT_EQ(ReadFileBytes(dir_.At(a_)), aBefore);
  EXPECT_EQ(ReadFileBytes(dir_.At(workspace_)), before);
  EXPECT_FALSE(fs::exists(dir_.At("r.csv")));

  const std::string journal = "j.csv";
  const auto applied = dir_.Run({"apply", mapping_, "exp", "--workspace", workspace_, "--journal", journal});
  ASSERT_EQ(applied.ExitStatus, 0) << applied.Out << applied.Err;
  EXPECT_THAT(ReadFileBytes(dir_.At(workspace_)), HasSubstr("value=\"CD3 FITC\""));
  const auto undone = dir_.Run({"undo", journal});
  EXPECT_EQ(undone.ExitStatus, 0) << undone.Out << undone.Err;
  EXPECT_EQ(ReadFileBytes(dir_.At(workspace_)), before);
  EXPECT_EQ(ShortName(dir_.At(a_), 1), "FITC-A");
  EXPECT_EQ(TFCStream(dir_.At(a_)).DataSets[0]->GetParLongName(1), "CH\u2122" "1");
}

TEST(TCliWorkspaceCorpusTest, AWorkspaceOverACorpusFileMatchesItAndFindsABrokenReference) {
  TOLVINK_NEEDS_CORPUS();
  const std::string file = testsupport::CorpusFile("bd-facsaria3-diva8-fcs3.0-float-be-spill-indexsort.fcs");
  const TFCStream stream(file);
  ASSERT_FALSE(stream.Failed);
  const TDataSet& dataSet = *stream.DataSets[0];
  const std::string channel = dataSet.GetParShortName(2);
  const std::string tot(Trim(dataSet.Text->GetValue("$TOT")));
  TTempDir dir;
  const std::string workspace = dir.Write(
      "corpus.wsp",
      testsupport::FlowJoWorkspace(
          {{fs::path(file).filename().string(),
            {{"$TOT", tot}, {"$P3N", channel}},
            testsupport::RectangleGate("g", "Comp-" + channel, "FCS") + testsupport::RectangleGate("gone", "NoSuch-A")}},
          testsupport::SpilloverMatrix("m", {channel})));
  const auto result = RunCli({"workspace", workspace, "--files", file});
  EXPECT_EQ(result.ExitStatus, 1) << result.Err;
  EXPECT_THAT(result.Out, HasSubstr("Samples:\n  " + fs::path(file).filename().string() + ": " + file + "\n"));
  EXPECT_THAT(result.Out, HasSubstr("  Comp-" + channel + ": compensated " + channel + ", "));
  EXPECT_THAT(result.Out, HasSubstr("  NoSuch-A: raw NoSuch-A, "));
  EXPECT_THAT(result.Out, HasSubstr("1 broken already\n"));
}

}  // namespace

namespace {

// A workspace reached by two paths (given twice, or once through a link) is edited once.
TEST_F(TCliWorkspaceTest, AWorkspaceReachedByTwoPathsIsSavedOnce) {
  // Through a symbolic link where this system can make one, else a hard link, which a save
  // that replaces the workspace leaves behind: made afresh for its own run.
  const std::string link = "link.wsp";
  const bool symbolic = testsupport::CanMakeSymbolicLinks(dir_.Path());
  for (const std::string& second : {workspace_, link}) {
    SCOPED_TRACE(second);
    SetUp();
    if (second == link && symbolic) fs::create_symlink(workspace_, dir_.At(link));
    if (second == link && !symbolic) fs::create_hard_link(dir_.At(workspace_), dir_.At(link));
    const auto applied = dir_.Run({"apply", mapping_, "exp", "--workspace", workspace_, "--workspace", second,
                                 "--journal", "j-" + fs::path(second).filename().string()});
    EXPECT_EQ(applied.ExitStatus, 0) << applied.Out << applied.Err;
    const std::string saved = "2 saved, 0 unchanged, 0 failed\n" + workspace_ + ": Saved\n";
    EXPECT_THAT(applied.Out, HasSubstr(saved));
    // Named once: the second path is the same workspace, not a second one to save.
    EXPECT_EQ(applied.Out.find(": Saved\n", applied.Out.find(saved) + saved.size()), std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir_.At(workspace_)), ExperimentWorkspace("CD3-A", "CD3 FITC"));
  }
}

// What would stop the workspace's save stops the run before any file is renamed, in the
// dry run and the run alike: else the files would be renamed and the workspace left naming
// channels they no longer have.
TEST_F(TCliWorkspaceTest, AWorkspaceThatCannotBeSavedStopsTheRunBeforeAnyFileChanges) {
  const struct {
    const char* Name;
    std::function<void(const std::string& workspace)> Obstruct;
    std::string Reason;
  } cases[] = {
      {"read-only",
       [](const std::string& workspace) { fs::permissions(workspace, fs::perms::owner_read | fs::perms::group_read); },
       "it is read-only"},
      {"a leftover at its temporary name",
       [](const std::string& workspace) { std::ofstream(workspace + ".tmp") << "left by a killed save"; },
       "something already stands at that name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    c.Obstruct(dir_.At(workspace_));
    const std::string aBefore = ReadFileBytes(dir_.At(a_));
    const std::string workspaceBefore = ReadFileBytes(dir_.At(workspace_));
    const auto dry = dir_.Run({"apply", mapping_, "exp", "--workspace", workspace_, "--dry-run"});
    EXPECT_EQ(dry.ExitStatus, 1);
    EXPECT_THAT(dry.Out, HasSubstr(workspace_ + ": Error : "));
    EXPECT_THAT(dry.Out, HasSubstr(c.Reason));
    const auto applied = dir_.Run({"apply", mapping_, "exp", "--workspace", workspace_, "--journal", "j.csv"});
    EXPECT_EQ(applied.ExitStatus, 1);
    EXPECT_THAT(applied.Err, HasSubstr("a workspace cannot be changed; nothing was written"));
    EXPECT_THAT(applied.Err, HasSubstr(c.Reason));
    EXPECT_EQ(ReadFileBytes(dir_.At(a_)), aBefore);
    EXPECT_EQ(ReadFileBytes(dir_.At(workspace_)), workspaceBefore);
    fs::permissions(dir_.At(workspace_), fs::perms::owner_write, fs::perm_options::add);
    fs::remove(dir_.At(workspace_) + ".tmp");
  }
}

}  // namespace

namespace {

// A workspace past the largest one read is refused with its size and the limit, in the dry
// run and the run, and before any file is renamed.
TEST_F(TCliWorkspaceTest, AWorkspacePastTheSizeLimitIsRefusedBeforeAnyFileIsRenamed) {
  const std::string huge = "huge.wsp";
  const int64_t size = (int64_t{2} << 30) + 1;
  testsupport::WriteSparseFile(dir_.At(huge), {{0, "<?xml version=\"1.0\"?>\n<Workspace>"}}, size);
  const std::string aBefore = ReadFileBytes(dir_.At(a_));
  const std::string message = "Cannot read " + huge + ": it holds " + std::to_string(size) +
                              " bytes, more than the 2147483648 a workspace of ours may";
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "run");
    std::vector<std::string> arguments = {"apply", mapping_, a_, b_, "--workspace", huge, "--journal", "j.csv"};
    if (dryRun) arguments.push_back("--dry-run");
    const auto result = dir_.Run(arguments);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_THAT(result.Out + result.Err, HasSubstr(message));
    EXPECT_THAT(result.Out + result.Err, testing::Not(HasSubstr("bad_alloc")));
    EXPECT_EQ(ReadFileBytes(dir_.At(a_)), aBefore);
    EXPECT_FALSE(fs::exists(dir_.At("j.csv")));
  }
}

}  // namespace
