// Workspaces and Gating-ML files follow a rename: references found with their samples,
// samples matched to files, the edit planned per sample, saved, journalled and undone.
#include "batch/workspace/workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

#include "batch/journal/journal.h"
#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "batch/workspace/workspacematch.h"
#include "batch/workspace/workspaceplan.h"
#include "batch/workspace/workspacesave.h"
#include "fcs/os/file.h"
#include "tests/support/corpus.h"
#include "tests/support/faultsystem.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/platformpath.h"
#include "tests/support/workspacebuilder.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::FlowJoWorkspace;
using testsupport::GatingMl;
using testsupport::PlatformAbsolute;
using testsupport::ReadFileBytes;
using testsupport::RectangleGate;
using testsupport::SpilloverMatrix;
using testsupport::TTempDir;

struct TNames {
  std::string Fitc = "FITC-A";
  std::string FitcLong = "CD3";
};

std::string Workspace(const TNames& n) { return testsupport::ExperimentWorkspace(n.Fitc, n.FitcLong); }

class TWorkspaceTest : public testing::Test {
protected:
  // An FCS file as the workspace's samples cache it: $FIL its name, $TOT events.
  std::string WriteFcs(const std::string& name, int64_t events, const std::string& fitcLong = "CD3") {
    std::filesystem::create_directories((dir_.Path() / name).parent_path());
    return dir_.Write(name, testsupport::ExperimentFcs(std::filesystem::path(name).filename().string(), events, fitcLong));
  }

  std::vector<TExperimentFile> Files(const std::vector<std::string>& paths) {
    std::vector<TExperimentFile> files;
    for (const std::string& path : paths) files.push_back(ReadExperimentFile(path));
    return files;
  }

  // The plan of a run renaming FITC-A (parameter 2) in the files whose flag is set.
  static std::vector<TFilePlan> Renames(const std::vector<TExperimentFile>& files, const std::vector<bool>& renamed,
                                        const TPanelParameter& to = {"CD3-A", "CD3 FITC"}) {
    std::vector<TFilePlan> plans;
    for (size_t f = 0; f < files.size(); ++f) {
      TFilePlan plan;
      plan.Path = files[f].Path;
      if (renamed[f]) plan.Changes.push_back({2, files[f].Names[1], to});
      plans.push_back(plan);
    }
    return plans;
  }

  std::string WriteWorkspace(const std::string& bytes) { return dir_.Write("exp.wsp", bytes); }
  std::string JournalPath() const { return (dir_.Path() / "journal.csv").string(); }

  TTempDir dir_;
};

TEST_F(TWorkspaceTest, ReferencesAreFoundWithTheirSamplesAndForms) {
  const TWorkspace workspace = ParseWorkspace(Workspace({}), "exp.wsp");
  ASSERT_TRUE(workspace.HasSamples);
  ASSERT_EQ(workspace.Samples.size(), 2u);
  EXPECT_EQ(workspace.Samples[0].Name, "a.fcs");
  EXPECT_EQ(workspace.Samples[0].Keyword("$tot")->Value, "4");
  EXPECT_THAT(workspace.Forms, ElementsAre(TCompensationForm{"Comp-", ""}, TCompensationForm{"", "-comp"}));
  const TWorkspaceReport report = ReportWorkspace(workspace, {});
  std::vector<std::string> rows;
  for (const TReferenceReport& reference : report.References) {
    rows.push_back(reference.Value + "|" + reference.Channel + "|" + (reference.Compensated ? "comp" : "raw") + "|" +
                   reference.Sample);
  }
  EXPECT_THAT(rows, testing::IsSupersetOf({"Comp-FITC-A|FITC-A|comp|", "FITC-A|FITC-A|raw|",
                                           "Comp-FITC-A|FITC-A|comp|a.fcs", "FSC-A|FSC-A|raw|b.fcs",
                                           "<FITC-A>|FITC-A|comp|b.fcs", "FITC-A-comp|FITC-A|comp|a.fcs"}));
  // Matrix: 2 channels, 2 infixes, 2 rows, 4 cells; the second: 1, 1, 1, 1; the group gate;
  // per sample two gates, an axis, a column, a statistic.
  EXPECT_EQ(report.References.size(), 10u + 4u + 1u + 2u * 5u);
  ASSERT_FALSE(workspace.References.empty());
  EXPECT_EQ(workspace.Where(workspace.References.back().At), "id of Sample/SampleNode/Statistic, line 93");
}

// A workspace cut short anywhere (a copy that stopped, a disk that filled) is refused with
// an error, never read past its end.
TEST_F(TWorkspaceTest, AWorkspaceCutShortAnywhereIsRefusedCleanly) {
  const std::string whole = Workspace({});
  const size_t rootEnd = whole.rfind('>') + 1;
  for (size_t length = 0; length < rootEnd; ++length) {
    SCOPED_TRACE(length);
    EXPECT_THROW(ParseWorkspace(whole.substr(0, length), "exp.wsp"), EBatchError);
  }
  EXPECT_NO_THROW(ParseWorkspace(whole.substr(0, rootEnd), "exp.wsp"));
}

TEST_F(TWorkspaceTest, SamplesMatchTheirFilesByNameAndCachedKeywords) {
  const TWorkspace workspace = ParseWorkspace(Workspace({}), "exp.wsp");
  const std::string a = WriteFcs("a.fcs", 4);
  const std::string b = WriteFcs("b.fcs", 5);
  EXPECT_THAT(MatchSamples(workspace, Files({b, a})), ElementsAre(1, 0));
  // $TOT differs from the cached one: another run of the same name.
  EXPECT_THAT(MatchSamples(workspace, Files({WriteFcs("x/b.fcs", 6), a})), ElementsAre(1, -1));
  const std::string other = WriteFcs("copy/a.fcs", 4);
  EXPECT_THAT([&] { MatchSamples(workspace, Files({a, other})); },
              ThrowsMessage<EBatchError>(StrEq("exp.wsp: two files fit the sample a.fcs: " + a + " and " + other)));
  const TWorkspace twice = ParseWorkspace(FlowJoWorkspace({{"a.fcs", {}, ""}, {"a.fcs", {}, ""}}, ""), "exp.wsp");
  EXPECT_THAT([&] { MatchSamples(twice, Files({a})); },
              ThrowsMessage<EBatchError>(StrEq("exp.wsp: " + a + " fits two samples: a.fcs and a.fcs")));
}

TEST_F(TWorkspaceTest, ARenameOfEverySampleEditsEveryReferenceAndCachedKeywordAndNothingElse) {
  const std::string before = Workspace({});
  const TWorkspace workspace = ParseWorkspace(before, "exp.wsp");
  const std::vector<TExperimentFile> files = Files({WriteFcs("a.fcs", 4), WriteFcs("b.fcs", 5)});
  const TWorkspacePlan plan = PlanWorkspace(workspace, files, Renames(files, {true, true}));
  ASSERT_EQ(plan.Error, "");
  EXPECT_EQ(plan.Refusal, "");
  EXPECT_THAT(plan.Unchangeable, ElementsAre());
  EXPECT_THAT(plan.Broken, ElementsAre());
  EXPECT_THAT(plan.Files, ElementsAre(0, 1));
  const std::string edited = EditValues(before, workspace.Prolog, plan.ValueEdits(), "exp.wsp");
  EXPECT_EQ(edited, Workspace({"CD3-A", "CD3 FITC"}));
  EXPECT_THAT(plan.Leftovers, ElementsAre(HasSubstr("name of Sample/SampleNode/Population, line 64 holds FITC-A"),
                                          HasSubstr("name of Sample/SampleNode/Population, line 93 holds FITC-A")));
}

TEST_F(TWorkspaceTest, ALongNameOnlyRenameChangesOnlyTheCachedLongName) {
  const std::string before = Workspace({});
  const TWorkspace workspace = ParseWorkspace(before, "exp.wsp");
  const std::vector<TExperimentFile> files = Files({WriteFcs("a.fcs", 4), WriteFcs("b.fcs", 5)});
  const TWorkspacePlan plan = PlanWorkspace(workspace, files, Renames(files, {true, true}, {"FITC-A", "CD3 FITC"}));
  ASSERT_EQ(plan.Changes.size(), 2u);
  for (const TWorkspaceChange& change : plan.Changes) {
    EXPECT_EQ(change.OldValue, "CD3");
    EXPECT_EQ(change.NewValue, "CD3 FITC");
    EXPECT_THAT(change.Where, HasSubstr("value of Sample/Keywords/Keyword"));
  }
  EXPECT_THAT(plan.Leftovers, ElementsAre());
}

TEST_F(TWorkspaceTest, ARenameSomeSamplesDoNotGetRefusesTheWorkspace) {
  const TWorkspace workspace = ParseWorkspace(Workspace({}), "exp.wsp");
  struct TCase {
    const char* Name;
    bool WithB;
    std::string Reason;
  };
  const std::vector<TCase> cases = {
      {"b keeps its name", true, "FITC-A becomes CD3-A in a.fcs but not in b.fcs"},
      {"b has no file", false, "FITC-A becomes CD3-A in a.fcs but not in b.fcs, which has no file among the paths"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> paths = {WriteFcs("a.fcs", 4)};
    if (c.WithB) paths.push_back(WriteFcs("b.fcs", 5));
    const std::vector<TExperimentFile> files = Files(paths);
    const TWorkspacePlan plan =
        PlanWorkspace(workspace, files, Renames(files, c.WithB ? std::vector<bool>{true, false} : std::vector<bool>{true}));
    EXPECT_THAT(plan.Refusal, HasSubstr("applies to some of its samples and not to others"));
    EXPECT_THAT(plan.Changes, ElementsAre());
    ASSERT_FALSE(plan.Unchangeable.empty());
    EXPECT_THAT(plan.Unchangeable[0], HasSubstr(c.Reason));
    // Unchanged, a.fcs's references name a channel it no longer has.
    ASSERT_FALSE(plan.Broken.empty());
    EXPECT_THAT(plan.Broken[0], HasSubstr("has no channel FITC-A"));
  }
}

TEST_F(TWorkspaceTest, AGatingMlFileFollowsEveryFileAndLeavesFluorochromesAlone) {
  const auto gatingMl = [](const std::string& fitc) {
    return GatingMl(SpilloverMatrix("sm", {fitc, "PE-A"}) +
                    "<transforms:spectrumMatrix transforms:id=\"spec\">\n<transforms:fluorochromes>"
                    "<data-type:fcs-dimension data-type:name=\"FITC\"/></transforms:fluorochromes>\n"
                    "<transforms:detectors><data-type:fcs-dimension data-type:name=\"" + fitc +
                    "\"/></transforms:detectors>\n</transforms:spectrumMatrix>\n" +
                    RectangleGate("byDye", "FITC", "spec") + RectangleGate("byChannel", fitc, "sm"));
  };
  const std::string before = gatingMl("FITC-A");
  const TWorkspace workspace = ParseWorkspace(before, "gates.xml");
  EXPECT_FALSE(workspace.HasSamples);
  const std::vector<TExperimentFile> files = Files({WriteFcs("a.fcs", 4), WriteFcs("b.fcs", 5)});
  const TWorkspacePlan plan = PlanWorkspace(workspace, files, Renames(files, {true, true}));
  ASSERT_EQ(plan.Refusal, "");
  EXPECT_THAT(plan.Broken, ElementsAre());
  EXPECT_EQ(EditValues(before, workspace.Prolog, plan.ValueEdits(), "gates.xml"), gatingMl("CD3-A"));
  // One file renamed and the other not: the file's references apply to both.
  const TWorkspacePlan half = PlanWorkspace(workspace, files, Renames(files, {true, false}));
  EXPECT_THAT(half.Refusal, HasSubstr("applies to some"));
}

TEST_F(TWorkspaceTest, ASavedWorkspaceIsJournalledAndUndoneToItsVeryBytes) {
  const std::string before = Workspace({});
  const std::string path = WriteWorkspace(before);
  const std::vector<TExperimentFile> files = Files({WriteFcs("a.fcs", 4), WriteFcs("b.fcs", 5)});
  const TWorkspacePlan plan = PlanWorkspace(ReadWorkspace(path), files, Renames(files, {true, true}));
  {
    TJournalWriter journal(JournalPath(), kWorkspaceJournalVersion);
    const std::vector<TFileResult> saved(2, SavedResult());
    const std::vector<TFileResult> results = SaveWorkspaces({plan}, saved, &journal);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(OutcomeText(results[0]), "Saved");
  }
  EXPECT_EQ(ReadFileBytes(path), Workspace({"CD3-A", "CD3 FITC"}));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  const TJournal journal = ReadJournal(JournalPath());
  EXPECT_EQ(journal.Version, kWorkspaceJournalVersion);
  ASSERT_EQ(journal.Workspaces.size(), 1u);
  const TWorkspaceEntry& entry = journal.Workspaces[0];
  EXPECT_EQ(entry.Path, std::filesystem::canonical(path).string());
  EXPECT_EQ(entry.Before, plan.Fingerprint);
  EXPECT_EQ(entry.After, ParseWorkspace(ReadFileBytes(path), path).Fingerprint);
  EXPECT_EQ(entry.Edits.size(), plan.Changes.size());
  EXPECT_EQ(entry.Edits[0].ElementName, "data-type:parameter");
  EXPECT_EQ(entry.Edits[0].AttributeName, "data-type:name");

  EXPECT_EQ(OutcomeText(UndoWorkspace(entry)), "Saved");
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_EQ(OutcomeText(UndoWorkspace(entry)), "Unchanged");
}

// The journal keeps each value's bytes as written, so an undo gives back character
// references and the bytes of the workspace's own encoding, not only what they decode to;
// verify then finds the workspace as it was.
TEST_F(TWorkspaceTest, AnUndoGivesBackEachValueAsItWasWritten) {
  const auto latin1 = [](std::string xml) {
    xml.replace(xml.find("encoding=\"UTF-8\""), 16, "encoding=\"ISO-8859-1\"");
    return xml;
  };
  struct TCase {
    const char* Name;
    std::string Workspace;
    std::string FitcLong;  // in the files, UTF-8
  };
  const std::vector<TCase> cases = {
      {"a character reference", Workspace({"FITC&#45;A", "CD&#51;"}), "CD3"},
      {"a hexadecimal reference", Workspace({"&#x46;ITC-A", "CD3"}), "CD3"},
      {"ISO-8859-1 naming a character it cannot hold", latin1(Workspace({"FITC-A", "CH&#8482;1"})),
       "CH\u2122" "1"},
      {"ISO-8859-1 holding a character of its own", latin1(Workspace({"FITC-A", "CD3\xE9"})), "CD3\u00E9"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = WriteWorkspace(c.Workspace);
    const std::vector<TExperimentFile> files =
        Files({WriteFcs("a.fcs", 4, c.FitcLong), WriteFcs("b.fcs", 5, c.FitcLong)});
    const TWorkspacePlan plan = PlanWorkspace(ReadWorkspace(path), files, Renames(files, {true, true}));
    ASSERT_EQ(plan.Error, "");
    std::filesystem::remove(JournalPath());
    {
      TJournalWriter journal(JournalPath());
      const std::vector<TFileResult> results =
          SaveWorkspaces({plan}, std::vector<TFileResult>(2, SavedResult()), &journal, DefaultSystem(),
                         {files[0].Path, files[1].Path});
      ASSERT_EQ(results.size(), 1u);
      ASSERT_EQ(OutcomeText(results[0]), "Saved");
    }
    ASSERT_NE(ReadFileBytes(path), c.Workspace);
    const TJournal journal = ReadJournal(JournalPath());
    ASSERT_EQ(journal.Workspaces.size(), 1u);
    EXPECT_THAT(journal.Workspaces[0].Files, ElementsAre(std::filesystem::canonical(files[0].Path).string(),
                                                         std::filesystem::canonical(files[1].Path).string()));
    const TFileResult undone = UndoWorkspace(journal.Workspaces[0]);
    EXPECT_EQ(OutcomeText(undone), "Saved");
    EXPECT_THAT(undone.Messages, ElementsAre());
    EXPECT_EQ(ReadFileBytes(path), c.Workspace);
    std::filesystem::remove(path);
  }
}

// A journal that keeps no bytes (written before it did) still puts the values back, and says
// when the bytes are not those before the apply; bytes edited in the journal are put back
// only when the workspace they make is the one recorded before the apply and changes no
// more than the journalled values.
TEST_F(TWorkspaceTest, AnUndoChecksTheBytesItPutsBack) {
  const std::string before = Workspace({"FITC&#45;A", "CD3"});
  const std::vector<TExperimentFile> files = Files({WriteFcs("a.fcs", 4), WriteFcs("b.fcs", 5)});
  struct TCase {
    const char* Name;
    int32_t Version;
    std::function<void(TWorkspaceEntry&)> Edit;  // of the journal, by hand
    std::string Outcome;  // after the workspace's path, for an error
    std::vector<std::string> Messages;
  };
  const std::vector<TCase> cases = {
      {"an older journal", kLayoutJournalVersion, [](TWorkspaceEntry&) {}, "Saved",
       {"its values are back, but not its bytes as they were: a journal of this version keeps no original bytes"}},
      {"bytes that read the same but differ", kWorkspaceBytesJournalVersion,
       [](TWorkspaceEntry& entry) { entry.Edits[0].OldBytes = "FITC&#x2D;A"; },
       "Error : the workspace put back would not be the one the journal recorded before the apply (its SHA-256 "
       "differs); it is not changed",
       {}},
      {"one value edited twice", kWorkspaceBytesJournalVersion,
       [](TWorkspaceEntry& entry) { entry.Edits.push_back(entry.Edits[0]); },
       "Error : line 4 of the journal: the data-type:name of element 4 is edited twice", {}},
      {"bytes that close the value", kWorkspaceBytesJournalVersion,
       [](TWorkspaceEntry& entry) { entry.Edits[0].OldBytes = "FITC-A\" injected=\"1"; },
       "Error : <path>: the edited workspace does not read back as intended (the element data-type:parameter on line "
       "7 differs); it was not written",
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = WriteWorkspace(before);
    const TWorkspacePlan plan = PlanWorkspace(ReadWorkspace(path), files, Renames(files, {true, true}));
    std::filesystem::remove(JournalPath());
    {
      TJournalWriter journal(JournalPath(), c.Version);
      ASSERT_EQ(OutcomeText(SaveWorkspace(plan, &journal)), "Saved");
    }
    const std::string after = ReadFileBytes(path);
    TWorkspaceEntry entry = ReadJournal(JournalPath()).Workspaces.at(0);
    c.Edit(entry);
    const TFileResult undone = UndoWorkspace(entry);
    std::string outcome = c.Outcome;
    if (const size_t at = outcome.find("<path>"); at != std::string::npos) {
      outcome.replace(at, 6, std::filesystem::canonical(path).string());
    }
    EXPECT_EQ(OutcomeText(undone), outcome);
    EXPECT_EQ(undone.Messages, c.Messages);
    if (undone.IsSaved()) {
      EXPECT_EQ(ScanXml(ReadFileBytes(path), path).Elements.size(), ScanXml(before, path).Elements.size());
      EXPECT_THAT(ReadFileBytes(path), HasSubstr("data-type:name=\"FITC-A\""));
    } else {
      EXPECT_EQ(ReadFileBytes(path), after);
    }
    std::filesystem::remove(path);
  }
}

TEST_F(TWorkspaceTest, AWorkspaceChangedSinceItWasPlannedOrAppliedIsLeftAlone) {
  const std::string path = WriteWorkspace(Workspace({}));
  const std::vector<TExperimentFile> files = Files({WriteFcs("a.fcs", 4), WriteFcs("b.fcs", 5)});
  const TWorkspacePlan plan = PlanWorkspace(ReadWorkspace(path), files, Renames(files, {true, true}));
  // The analysis program saved it meanwhile.
  const std::string savedByProgram = Workspace({}) + "<!-- saved again -->\n";
  std::filesystem::remove(path);
  WriteWorkspace(savedByProgram);
  const TFileResult result = SaveWorkspace(plan, nullptr);
  EXPECT_EQ(OutcomeText(result), "Error : it changed since it was read (did the analysis program save it?); it is "
                                 "not changed: close it there and run again");
  EXPECT_EQ(ReadFileBytes(path), savedByProgram);

  const TWorkspaceEntry entry{std::filesystem::canonical(path).string(), std::string(64, 'a'), std::string(64, 'b'),
                              {}, 0, {}};
  EXPECT_EQ(OutcomeText(UndoWorkspace(entry)),
            "Skipped: changed since the apply (its bytes are not those the journal recorded)");
  EXPECT_EQ(ReadFileBytes(path), savedByProgram);
}

TEST_F(TWorkspaceTest, AnUndoEditTheWorkspaceCannotTakeChangesNothing) {
  const std::string before = Workspace({});
  const std::string path = WriteWorkspace(before);
  const std::string hash = ParseWorkspace(before, path).Fingerprint;
  const std::string canonical = std::filesystem::canonical(path).string();
  struct TCase {
    const char* Name;
    TWorkspaceEditRow Edit;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"no such element", {100000, "Axis", "name", "a", "b", 9, {}},
       "line 9 of the journal: the workspace has no element 100000"},
      {"another element", {0, "Axis", "name", "a", "b", 9, {}},
       "line 9 of the journal: element 0 is Workspace, not Axis"},
      {"no such attribute", {4, "data-type:parameter", "data-type:nonesuch", "a", "b", 9, {}},
       "line 9 of the journal: data-type:parameter has no data-type:nonesuch"},
      {"another value", {4, "data-type:parameter", "data-type:name", "X", "CD3-A", 9, {}},
       "line 9 of the journal: the data-type:name of data-type:parameter is \"FITC-A\", the journal has \"CD3-A\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A journal that claims the bytes as they are now, so that only the edit is in question.
    const TWorkspaceEntry entry{canonical, std::string(64, '0'), hash, {c.Edit}, 3, {}};
    EXPECT_EQ(OutcomeText(UndoWorkspace(entry)), "Error : " + c.Message);
    EXPECT_EQ(ReadFileBytes(path), before);
  }
}

// A flush, a replace or the journal failing leaves the workspace as it was and no
// temporary file beside it.
TEST_F(TWorkspaceTest, ASaveThatFailsOnTheWayLeavesTheWorkspaceAsItWas) {
  const std::string before = Workspace({});
  const std::string path = WriteWorkspace(before);
  const std::vector<TExperimentFile> files = Files({WriteFcs("a.fcs", 4), WriteFcs("b.fcs", 5)});
  const TWorkspacePlan plan = PlanWorkspace(ReadWorkspace(path), files, Renames(files, {true, true}));
  // Which call of the save fails: the journal's path is the second argument.
  using TRule = std::function<std::error_code(const testsupport::TSystemCall& call, const std::string& journalPath)>;
  struct TCase {
    const char* Name;
    TRule Fails;
    std::string Message;
  };
  const auto fails = [](bool fail, std::errc error) { return fail ? std::make_error_code(error) : std::error_code{}; };
  const std::vector<TCase> cases = {
      {"a flush", [&](const auto& call, const auto&) { return fails(call.Name == "Flush", std::errc::io_error); },
       "Cannot flush the journal"},
      {"the replace",
       [&](const auto& call, const auto&) {
         return fails(call.Name == "Replace" || call.Name == "Exchange", std::errc::cross_device_link);
       },
       "Cannot replace " + std::filesystem::canonical(path).string()},
      {"the journal's rows",
       [&](const auto& call, const std::string& journalPath) {
         return fails(call.Name == "WriteAt" && call.Path == journalPath, std::errc::no_space_on_device);
       },
       "Cannot write the journal"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string journalPath = (dir_.Path() / (std::string(c.Name) + ".csv")).string();
    testsupport::TFaultSystem system;
    TJournalWriter journal(journalPath, kWorkspaceJournalVersion, system);
    system.FailWhen([&](const testsupport::TSystemCall& call) { return c.Fails(call, journalPath); });
    const TFileResult result = SaveWorkspace(plan, &journal, system);
    EXPECT_EQ(result.Outcome, TFileOutcome::Failed);
    EXPECT_THAT(result.Message, HasSubstr(c.Message));
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::canonical(path).string() + ".tmp"));
  }
}

// The sweep of a workspace save with its journal: each call that changes the file system
// fails in turn, once alone and once with every call after it. The workspace is then the
// old one or wholly the new one, as the result says; no temporary file is left unless its
// removal failed, and then a failed save names it; and the journal's rows, when the
// workspace changed, put it back.
TEST_F(TWorkspaceTest, AWorkspaceSaveEndsTrueWhereverItFails) {
  const std::string before = Workspace({});
  const std::vector<TExperimentFile> files = Files({WriteFcs("a.fcs", 4), WriteFcs("b.fcs", 5)});
  const std::string path = WriteWorkspace(before);
  const TWorkspacePlan plan = PlanWorkspace(ReadWorkspace(path), files, Renames(files, {true, true}));
  ASSERT_EQ(SaveWorkspace(plan, nullptr).Outcome, TFileOutcome::Saved);
  const std::string after = ReadFileBytes(path);
  const std::string temp = std::filesystem::canonical(path).string() + ".tmp";
  for (const bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "from then on" : "once");
    const size_t runs = testsupport::SweepFaults(std::errc::io_error, persistent, [&](testsupport::TFaultSystem& system,
                                                                                     size_t callNumber) {
      SCOPED_TRACE("call " + std::to_string(callNumber));
      WriteWorkspace(before);
      const std::string journalPath = (dir_.Path() / "sweep-journal.csv").string();
      std::filesystem::remove(journalPath);
      TFileResult result;
      {
        std::unique_ptr<TJournalWriter> journal;
        try {
          journal = std::make_unique<TJournalWriter>(journalPath, kWorkspaceJournalVersion, system);
        } catch (const EBatchError&) {
        }
        if (journal) result = SaveWorkspace(plan, journal.get(), system);
        // A journal that received rows stays, as an apply's does.
        if (journal && journal->EntryCount() == 0 && result.IsSaved()) ADD_FAILURE() << "journal without rows";
      }
      const std::string now = ReadFileBytes(path);
      EXPECT_TRUE(now == before || now == after) << "neither the old workspace nor the new one";
      EXPECT_EQ(result.IsSaved(), now == after) << OutcomeText(result);
      if (!testsupport::FailedToRemove(system, temp)) {
        EXPECT_FALSE(std::filesystem::exists(temp));
      } else if (!result.IsSaved() && std::filesystem::exists(temp)) {
        EXPECT_THAT(result.Message, HasSubstr("the unfinished file " + temp + " could not be removed"));
      }
      std::filesystem::remove(temp);
      if (now == after) {
        const TJournal journal = ReadJournal(journalPath);
        ASSERT_EQ(journal.Workspaces.size(), 1U);
        EXPECT_TRUE(UndoWorkspace(journal.Workspaces[0]).IsSaved());
        EXPECT_EQ(ReadFileBytes(path), before);
      }
    });
    EXPECT_GT(runs, 5U);
  }
}

// The analysis program saves the workspace (in place, or by putting a new file at its path)
// after the save has read it: the program's workspace is kept and the save refused. POSIX's
// alone: Wine lets no other program put a file at a path a save holds open.
#ifndef _WIN32
TEST_F(TWorkspaceTest, AWorkspaceTheProgramSavesWhileItIsSavedIsLeftAlone) {
  const std::string before = Workspace({});
  const std::string savedByProgram = before + "<!-- saved again -->\n";
  const struct {
    const char* Name;
    bool InPlace;
    std::string Change;
  } rows[] = {
      {"written in place", true, "the file changed while it was being saved (another program wrote to it); it is"},
      {"put at its path", false,
       "another file now stands at its path (moved or saved there while this save was writing); that file is"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string path = WriteWorkspace(before);
    const std::string target = std::filesystem::canonical(path).string();
    const std::vector<TExperimentFile> files = Files({WriteFcs("a.fcs", 4), WriteFcs("b.fcs", 5)});
    const TWorkspacePlan plan = PlanWorkspace(ReadWorkspace(path), files, Renames(files, {true, true}));
    // What the analysis program does to the workspace while a save of it writes: run at the
    // flush of the new workspace, once, after the workspace was read and checked.
    std::function<void()> whileSaving = [&] {
      if (row.InPlace) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const std::string added = savedByProgram.substr(before.size());
        EXPECT_EQ(::write(fd, added.data(), added.size()), static_cast<ssize_t>(added.size()));
        ::close(fd);
      } else {
        EXPECT_EQ(::rename(dir_.Write("new.wsp", savedByProgram).c_str(), path.c_str()), 0);
      }
    };
    testsupport::TFaultSystem system;
    system.FailWhen([&](const testsupport::TSystemCall& call) {
      if (call.Name == "Flush" && whileSaving) std::exchange(whileSaving, {})();
      return std::error_code{};
    });
    const TFileResult result = SaveWorkspace(plan, nullptr, system);
    EXPECT_FALSE(whileSaving) << "the save never flushed its new workspace";
    EXPECT_EQ(result.Skip, TSkipReason::ChangedSince);
    EXPECT_EQ(OutcomeText(result),
              "Skipped: Cannot save " + target + ": " + row.Change + " left as it is and nothing was saved");
    EXPECT_EQ(ReadFileBytes(path), savedByProgram);
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
  }
}
#endif

TEST_F(TWorkspaceTest, AWorkspaceWhoseFileWasNotSavedIsNotChanged) {
  const std::string before = Workspace({});
  const std::string path = WriteWorkspace(before);
  const std::vector<TExperimentFile> files = Files({WriteFcs("a.fcs", 4), WriteFcs("b.fcs", 5)});
  const TWorkspacePlan plan = PlanWorkspace(ReadWorkspace(path), files, Renames(files, {true, true}));
  const std::vector<TFileResult> results =
      SaveWorkspaces({plan}, {SavedResult(), TFileResult{}}, nullptr);
  EXPECT_EQ(OutcomeText(results[0]), "Skipped: not changed: one of its files was not saved");
  EXPECT_EQ(ReadFileBytes(path), before);
}

TEST_F(TWorkspaceTest, JournalWorkspaceRowsAreCheckedAsInput) {
  // An absolute path of this system, as a journal must hold.
  const std::string w = PlatformAbsolute("/w.wsp");
  const std::string header = "tolvink-journal,3\r\nrow,file,fingerprints,parameter,keyword,copy,position,old,new,"
                             "old_present,new_present\r\n";
  const std::string hash(64, 'a');
  const std::string workspaceRow = "workspace," + w + "," + hash + ",,,,," + hash + ",,,\r\n";
  const std::string end = "end," + w + ",,,,,,,,,\r\n";
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"an attribute no edit changes", header + workspaceRow + "edit," + w + ",,,Sample@uri,,3,a,b,yes,yes\r\n" + end,
       "line 4: the uri of Sample is no attribute a workspace edit changes; an undo will not touch it"},
      {"a keyword's name", header + workspaceRow + "edit," + w + ",,,Keyword@name,,3,a,b,yes,yes\r\n" + end,
       "line 4: the name of Keyword is no attribute a workspace edit changes; an undo will not touch it"},
      {"no element", header + workspaceRow + "edit," + w + ",,,Axis@name,,x,a,b,yes,yes\r\n" + end,
       "line 4: the element \"x\" is not a whole number from 0"},
      {"a removal", header + workspaceRow + "edit," + w + ",,,Axis@name,,1,a,,yes,no\r\n" + end,
       "line 4: a workspace edit changes a value; it neither adds nor removes one"},
      {"not a fingerprint", header + "workspace," + w + ",xyz,,,,," + hash + ",,,\r\n" + end,
       "line 3: the fingerprints of a workspace are two SHA-256 digests in lower-case hex"},
      {"a relative path", header + "workspace,w.wsp," + hash + ",,,,," + hash + ",,,\r\n" + end,
       "line 3: the workspace \"w.wsp\" is not an absolute path"},
      {"in a journal of format 2",
       "tolvink-journal,2\r\nrow,file,fingerprints,parameter,keyword,copy,position,old,new,old_present,new_present\r\n" +
           workspaceRow + end,
       "line 3: a journal of format 2 holds no workspaces"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir_.Write("j.csv", c.Text);
    EXPECT_THAT([&] { ReadJournal(path); }, ThrowsMessage<EBatchError>(StrEq(path + " " + c.Message)));
    std::filesystem::remove(path);
  }
  const std::string path = dir_.Write("ok.csv", header + workspaceRow +
                                                    "edit," + w + ",,,data-type:fcs-dimension@data-type:name,,7,"
                                                    "Comp-FITC-A,Comp-CD3-A,yes,yes\r\n" +
                                                    end);
  const TJournal journal = ReadJournal(path);
  ASSERT_EQ(journal.Workspaces.size(), 1u);
  EXPECT_THAT(journal.Workspaces[0].Edits,
              ElementsAre(TWorkspaceEditRow{7, "data-type:fcs-dimension", "data-type:name", "Comp-FITC-A",
                                            "Comp-CD3-A", 4, {}}));
}

}  // namespace

namespace {

// From the version that keeps a value's bytes, a workspace's rows name the files it refers
// to and each edit's bytes as written; both are input, checked as the other rows are.
TEST(TWorkspaceJournalTest, TheFilesAndBytesOfAWorkspaceAreReadAndChecked) {
  // Absolute paths of this system, as a journal must hold.
  const std::string w = PlatformAbsolute("/w.wsp");
  const std::string a = PlatformAbsolute("/data/a.fcs");
  TTempDir dir;
  const auto header = [](int32_t version) {
    return "tolvink-journal," + std::to_string(version) +
           "\r\nrow,file,fingerprints,parameter,keyword,copy,position,old,new,old_present,new_present\r\n";
  };
  const std::string hash(64, 'a');
  const std::string workspaceRow = "workspace," + w + "," + hash + ",,,,," + hash + ",,,\r\n";
  const std::string refers = "refers," + a + ",,,,,,,,,\r\n";
  const std::string edit = "edit," + w + ",FITC&#45;A,,data-type:fcs-dimension@data-type:name,,7,FITC-A,CD3-A,yes,yes\r\n";
  const std::string end = "end," + w + ",,,,,,,,,\r\n";
  const std::string ok = dir.Write("ok.csv", header(kWorkspaceBytesJournalVersion) + workspaceRow + refers + edit + end);
  const TJournal journal = ReadJournal(ok);
  ASSERT_EQ(journal.Workspaces.size(), 1u);
  EXPECT_THAT(journal.Workspaces[0].Files, ElementsAre(a));
  ASSERT_EQ(journal.Workspaces[0].Edits.size(), 1u);
  EXPECT_EQ(journal.Workspaces[0].Edits[0].OldBytes, "FITC&#45;A");
  EXPECT_EQ(journal.Workspaces[0].Edits[0].OldValue, "FITC-A");

  struct TCase {
    const char* Name;
    std::string Text;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"a relative file", header(kWorkspaceBytesJournalVersion) + workspaceRow + "refers,a.fcs,,,,,,,,,\r\n" + end,
       "line 4: the file \"a.fcs\" is not an absolute path"},
      {"more than a file", header(kWorkspaceBytesJournalVersion) + workspaceRow + "refers," + PlatformAbsolute("/a.fcs") + ",,,,,,x,,,\r\n" + end,
       "line 4: a refers row has only its file"},
      {"files after the edits", header(kWorkspaceBytesJournalVersion) + workspaceRow + edit + refers + end,
       "line 5: the files a workspace refers to come before its edits"},
      {"files in a journal before them", header(kLayoutJournalVersion) + workspaceRow + refers + end,
       "line 4: the rows of " + w + " end without their end row"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.Write("j.csv", c.Text);
    EXPECT_THAT([&] { ReadJournal(path); }, ThrowsMessage<EBatchError>(StrEq(path + " " + c.Message)));
    std::filesystem::remove(path);
  }
}

}  // namespace

namespace {

// The real workspaces and Gating-ML files, beside the FCS corpus.
std::filesystem::path WorkspaceCorpusDir() {
  const char* fromEnvironment = std::getenv("TOLVINK_WORKSPACE_CORPUS_DIR");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return std::filesystem::path(testsupport::CorpusDir()).parent_path() / "workspace-corpus";
}

// Every reference of every real workspace renamed at once, then undone from the journal:
// the workspace comes back byte for byte, whatever references, encodings, line ends and
// quoting its writer used.
TEST(TWorkspaceCorpusTest, EveryCorpusWorkspaceComesBackFromItsJournalByteForByte) {
  TOLVINK_NEEDS_CORPUS();
  const std::filesystem::path folder = WorkspaceCorpusDir();
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
  std::vector<std::filesystem::path> workspaces;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".wsp" || extension == ".xml") workspaces.push_back(entry.path());
  }
  std::sort(workspaces.begin(), workspaces.end());
  size_t checked = 0;
  for (const std::filesystem::path& original : workspaces) {
    SCOPED_TRACE(original.filename().string());
    TTempDir dir;
    const std::string before = ReadFileBytes(original.string());
    const std::string path = dir.Write(original.filename().string(), before);
    TWorkspace workspace;
    try {
      workspace = ReadWorkspace(path);
    } catch (const EBatchError& error) {
      // What this version cannot read yet is refused with its reason, never half edited.
      EXPECT_THAT(error.what(), HasSubstr(path));
      continue;
    }
    TWorkspacePlan plan;
    plan.Path = path;
    plan.Fingerprint = workspace.Fingerprint;
    std::set<std::pair<int32_t, int32_t>> planned;
    plan.Prolog = workspace.Prolog;
    for (const TChannelReference& reference : workspace.References) {
      if (!planned.emplace(reference.At.Element, reference.At.Attribute).second) continue;
      const std::string& value = workspace.Value(reference);
      TWorkspaceChange change;
      change.Element = reference.At.Element;
      change.Attribute = reference.At.Attribute;
      change.OldValue = value;
      change.NewValue = value + "-x";
      change.Begin = reference.At.Begin;
      change.End = reference.At.End();
      change.Quote = reference.At.Quote;
      change.Line = reference.At.Line;
      change.Place = static_cast<int32_t>(plan.Places.size());
      plan.Places.push_back(workspace.PlaceOf(reference.At));
      plan.Changes.push_back(std::move(change));
    }
    if (plan.Changes.empty()) continue;
    const std::string journalPath = (dir.Path() / "journal.csv").string();
    {
      TJournalWriter journal(journalPath);
      ASSERT_EQ(OutcomeText(SaveWorkspace(plan, &journal)), "Saved");
    }
    ASSERT_NE(ReadFileBytes(path), before);
    const TJournal journal = ReadJournal(journalPath);
    ASSERT_EQ(journal.Workspaces.size(), 1u);
    const TFileResult undone = UndoWorkspace(journal.Workspaces[0]);
    EXPECT_EQ(OutcomeText(undone), "Saved");
    EXPECT_THAT(undone.Messages, ElementsAre());
    EXPECT_TRUE(ReadFileBytes(path) == before) << "not byte for byte as before";
    ++checked;
  }
  // Most are read; those that are not are refused above with their reason.
  ASSERT_FALSE(workspaces.empty());
  EXPECT_GE(checked * 3, workspaces.size() * 2);
}

}  // namespace

namespace {

// One sample a.fcs caching ExperimentFcs's names, with node inside its SampleNode and a
// global matrix over FITC-A and PE-A: built with the old names and with the new, it is
// what the workspace is before a rename and what it must be after.
std::string OneSampleWorkspace(const std::string& fitc, const std::string& fitcLong, const std::string& node,
                               const std::string& fileName = "a.fcs") {
  testsupport::TWorkspaceSampleSpec sample{
      fileName, {{"$P1N", "FSC-A"}, {"$P2N", fitc}, {"$P2S", fitcLong}, {"$P3N", "PE-A"}}, node};
  return FlowJoWorkspace({sample}, SpilloverMatrix("m", {fitc, "PE-A"}));
}

}  // namespace

// Each place of the list, read its way: labels with their stains, stains of a channel,
// lists separated by blanks, element text, bracketed and undeclared-prefix names.
TEST_F(TWorkspaceTest, EveryPlaceFollowsTheRenameInItsOwnForm) {
  const auto node = [](const std::string& fitc, const std::string& fitcLong) {
    return "    <Graph xLabel=\"" + fitc + ":: " + fitcLong + "\" yLabel=\"Comp-" + fitc + " :: " + fitcLong +
           "\" heatMapStatParameter=\"" + fitc + "\"/>\n"
           "    <Parameter name=\"" + fitc + "\" label=\"" + fitcLong + "\"/>\n"
           "    <Statistic name=\"(FITC-A) CD3: Median\" parameter=\"" + fitc + "\" stain=\"" + fitcLong + "\"/>\n"
           "    <Multigraph ParameterList=\"FSC-A " + fitc + "  PE-A \"/>\n"
           "    <ParameterNames><StringArray><String>" + fitc + "</String><String>&lt;" + fitc +
           "&gt;</String></StringArray></ParameterNames>\n"
           "    <GatePaths><StringArray><String>FITC-A</String></StringArray></GatePaths>\n"
           "    <Reagent channel=\"" + fitc + "\"/>\n"
           "    <PolyRect xAxisName=\"&lt;" + fitc + "&gt;\" yAxisName=\"PE-A\"/>\n"
           "    <comp:spillover comp:parameter=\"" + fitc + "\"/>\n";
  };
  const std::string before = OneSampleWorkspace("FITC-A", "CD3", node("FITC-A", "CD3"));
  const TWorkspace workspace = ParseWorkspace(before, "exp.wsp");
  const std::vector<TExperimentFile> files = Files({WriteFcs("a.fcs", 4)});
  const TWorkspacePlan plan = PlanWorkspace(workspace, files, Renames(files, {true}));
  ASSERT_EQ(plan.Error, "");
  ASSERT_EQ(plan.Refusal, "") << testing::PrintToString(plan.Unchangeable);
  EXPECT_THAT(plan.Broken, ElementsAre());
  EXPECT_EQ(EditValues(before, workspace.Prolog, plan.ValueEdits(), "exp.wsp"),
            OneSampleWorkspace("CD3-A", "CD3 FITC", node("CD3-A", "CD3 FITC")));
  // What only quotes a channel is listed, never changed.
  EXPECT_THAT(plan.Leftovers, testing::IsSupersetOf({HasSubstr("name of Sample/SampleNode/Statistic, line 36 holds FITC-A"),
                                                     HasSubstr("the text of GatePaths/StringArray/String, line 39 "
                                                               "holds FITC-A")}));
}

// A list of names separated by blanks splits one way only when no name holds a blank, and
// a text broken by a comment cannot be edited in place: either refuses the workspace.
TEST_F(TWorkspaceTest, AReferenceThatCannotBeChangedOneWayRefusesTheWorkspace) {
  struct TCase {
    const char* Name;
    std::string Node;
    TPanelParameter To;
    std::string Refusal;
    std::string Reason;
  };
  const std::vector<TCase> cases = {
      {"a new name with a blank", "    <Multigraph ParameterList=\"FSC-A FITC-A PE-A\"/>\n", {"CD3 A", "CD3"},
       "a list of its names cannot be split one way only",
       "ParameterList of Sample/SampleNode/Multigraph, line 34 (sample a.fcs): the list \"FSC-A FITC-A PE-A\" "
       "separates names by blanks and the channel \"CD3 A\" holds one, so it splits more than one way"},
      {"a text broken by a comment",
       "    <ParameterNames><StringArray><String>FITC<!-- the stain -->-A</String></StringArray></ParameterNames>\n",
       {"CD3-A", "CD3"}, "a reference that must change cannot be edited",
       "the text of ParameterNames/StringArray/String, line 34 (sample a.fcs): \"FITC-A\" would become \"CD3-A\", "
       "but its text is broken by markup, a comment or a CDATA section, so it is not edited"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TWorkspace workspace = ParseWorkspace(OneSampleWorkspace("FITC-A", "CD3", c.Node), "exp.wsp");
    const std::vector<TExperimentFile> files = Files({WriteFcs("a.fcs", 4)});
    const TWorkspacePlan plan = PlanWorkspace(workspace, files, Renames(files, {true}, c.To));
    EXPECT_THAT(plan.Refusal, HasSubstr(c.Refusal));
    EXPECT_THAT(plan.Changes, ElementsAre());
    EXPECT_THAT(plan.Unchangeable, testing::Contains(c.Reason));
  }
}

// FlowJo 9 for the Mac finds a sample's file by an alias, with no uri: the cached $FIL
// names it. A file FlowJo exported compensated names its channels "FJComp-FITC-A", and
// the matrices all samples share name the raw channel: its rename renames them too.
TEST_F(TWorkspaceTest, SamplesAreFoundByTheirFilAndCompensatedExportsRenameTheRawChannel) {
  std::string aliased = OneSampleWorkspace("FITC-A", "CD3", "    <Axis name=\"FITC-A\"/>\n");
  const std::string uri = "<DataSet uri=\"file:/lab/run%201/a.fcs\" sampleID=\"1\"/>";
  aliased.replace(aliased.find(uri), uri.size(), "<DataSet locationType=\"MacAlias\" aliasSize=\"546\"/>");
  aliased.replace(aliased.find("<Keyword name=\"$P1N\""), 0, "<Keyword name=\"$FIL\" value=\"a.fcs \"/>");
  const TWorkspace workspace = ParseWorkspace(aliased, "exp.xml");
  ASSERT_EQ(workspace.Samples.size(), 1u);
  EXPECT_EQ(workspace.Samples[0].FileName, "a.fcs");

  const std::string exported = OneSampleWorkspace("FJComp-FITC-A", "CD3", "    <Axis name=\"FJComp-FITC-A\"/>\n");
  const std::string path = dir_.Write("a.fcs", testsupport::NamedDataset(
                                                   {{"FSC-A", ""}, {"FJComp-FITC-A", "CD3"}, {"PE-A", ""}}, 2)
                                                   .Build());
  const std::vector<TExperimentFile> files = Files({path});
  TFilePlan renamed;
  renamed.Path = path;
  renamed.Changes.push_back({2, files[0].Names[1], {"FJComp-CD3-A", "CD3"}});
  TWorkspace compensated = ParseWorkspace(exported, "exp.wsp");
  std::string shared = exported;
  // The matrix, outside every sample, names the raw channel.
  for (size_t at = shared.find("FJComp-FITC-A"); at != std::string::npos && at < shared.find("<SampleList>");
       at = shared.find("FJComp-FITC-A", at)) {
    shared.replace(at, 13, "FITC-A");
  }
  compensated = ParseWorkspace(shared, "exp.wsp");
  const TWorkspacePlan plan = PlanWorkspace(compensated, files, {renamed});
  ASSERT_EQ(plan.Refusal, "") << testing::PrintToString(plan.Unchangeable);
  std::string expected = shared;
  for (size_t at = expected.find("FITC-A"); at != std::string::npos; at = expected.find("FITC-A", at + 1)) {
    expected.replace(at, 6, "CD3-A");
  }
  EXPECT_EQ(EditValues(shared, compensated.Prolog, plan.ValueEdits(), "exp.wsp"), expected);
}

// Text is searched as the scan reads it, in pieces: a name split by a character reference
// is still found, and listed once.
TEST_F(TWorkspaceTest, AnOldNameInTextIsFoundAcrossThePiecesItIsReadIn) {
  const std::string node =
      "    <GatePaths><StringArray><String>All/FI&#84;C-A+ &amp; FITC-A-</String></StringArray></GatePaths>\n";
  const TWorkspace workspace = ParseWorkspace(OneSampleWorkspace("FITC-A", "CD3", node), "exp.wsp");
  const std::vector<TExperimentFile> files = Files({WriteFcs("a.fcs", 4)});
  const TWorkspacePlan plan = PlanWorkspace(workspace, files, Renames(files, {true}));
  ASSERT_EQ(plan.Refusal, "");
  EXPECT_THAT(plan.Leftovers, ElementsAre(StrEq("the text of GatePaths/StringArray/String, line 34 holds FITC-A")));
}
