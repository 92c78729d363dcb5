// tolvink-cli panel, apply and undo, run as a user runs them over a small experiment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "fcs/fcs.h"
#include "tests/support/clifolder.h"
#include "tests/support/clirun.h"
#include "tests/support/corpus.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/jsonread.h"
#include "tests/support/ordinaryuser.h"
#include "tests/support/platformpath.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::PrintedPath;
using testsupport::ReadFileBytes;
using testsupport::RunCli;

// Builds a three-channel tube in which only the third short name and the second long name vary, so
// tubes differ just where a test wants them to. The tests rely on the positions: the HLA channel
// is parameter 3 in the program's output and in mappings.
std::string Tube(const std::string& hla, const std::string& cd8Long = "CD8 PE") {
  return testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", cd8Long}, {hla, ""}}, 1).Build();
}

std::string ShortName(const std::string& path, int32_t parIndex) {
  const TFCStream stream(path);
  if (stream.DataSets.empty()) return "(cannot open " + path + ")";
  return stream.DataSets[0]->GetParShortName(parIndex);
}

// The program runs in the test's folder, on paths relative to it.
class TCliBatchTest : public testing::Test {
protected:
  void SetUp() override {
    dir_.MakeFolder("exp/day2");
    a_ = dir_.Write("exp/a.fcs", Tube("HLA-DR"));
    b_ = dir_.Write("exp/b.fcs", Tube("HLA-DR"));
    c_ = dir_.Write("exp/day2/c.LMD", Tube("HLADR"));
    exp_ = "exp";
  }

  testsupport::TCliFolder dir_;
  std::string a_, b_, c_, exp_;
};

TEST_F(TCliBatchTest, PanelPrintsGroupsAndDifferencesAndWritesTheMapping) {
  const auto result = dir_.Run({"panel", exp_, "-o", "map.csv"});
  EXPECT_EQ(result.ExitStatus, 0) << result.Err;
  EXPECT_EQ(result.Out, "3 files: 3 read, 0 failed\n"
                        "Group 1: 2 files, 3 channels: FSC-A, CD8, HLA-DR\n"
                        "  " + a_ + "\n  " + b_ + "\n"
                        "Group 2: 1 file, 3 channels: FSC-A, CD8, HLADR\n"
                        "  " + c_ + "\n"
                        "Differences:\n"
                        "  spelling of short names: HLA-DR / HLADR (suggested: HLA-DR)\n"
                        "    \"HLA-DR\": " + a_ + ", " + b_ + "\n"
                        "    \"HLADR\": " + c_ + "\n"
                        "Summary: 1 difference (1 spelling); a rename can fix 1, 1 with a suggestion\n");
  // The vocabulary's files are named where the build put them: beside the program on Windows.
#ifdef _WIN32
  EXPECT_THAT(result.Err, testing::MatchesRegex("Vocabulary: .*\\\\\\\\vocabulary\\\\\\\\decorations.txt, .*\n"
                                                "Mapping written to .*\n"));
#else
  EXPECT_THAT(result.Err, testing::MatchesRegex("Vocabulary: .*/share/tolvink/vocabulary/decorations.txt, .*\n"
                                                "Mapping written to .*\n"));
#endif
  EXPECT_THAT(result.Err, testing::EndsWith("Mapping written to map.csv\n"));
  const std::string mapping = ReadFileBytes(dir_.At("map.csv"));
  EXPECT_THAT(mapping, StartsWith("\xEF\xBB\xBF" "file,index,short,long,new_short,new_long,reason\r\n" + a_ +
                                  ",1,FSC-A,,,,\r\n"));
  EXPECT_THAT(mapping, HasSubstr(c_ + ",3,HLADR,,HLA-DR,,\"spelling: \"\"HLADR\"\" is \"\"HLA-DR\"\" in 2 files\"\r\n"));

  const auto again = dir_.Run({"panel", exp_, "-o", "map.csv"});
  EXPECT_EQ(again.ExitStatus, 1);
  EXPECT_THAT(again.Err, HasSubstr("map.csv exists already; name another file"));
  EXPECT_EQ(ReadFileBytes(dir_.At("map.csv")), mapping);
}

TEST_F(TCliBatchTest, PanelListsFilesThatCannotBeReadAndItsMappingAppliesAsWritten) {
  const std::string bad = dir_.Write("exp/day2/notes.fcs", "not FCS at all");
  const auto result = dir_.Run({"panel", exp_, bad, "-o", "map.csv"});
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_THAT(result.Out, StartsWith("4 files: 3 read, 1 failed\n"));
  EXPECT_THAT(result.Out, HasSubstr("Failed:\n  " + bad + ": Error : File " + bad + " does not look like FCS file!\n"));
  // The library's message is that file's error, said once.
  EXPECT_THAT(result.Err, testing::Not(HasSubstr("does not look like FCS")));
  EXPECT_THAT(result.Err, testing::EndsWith("\nMapping written to map.csv\n"));

  const auto dry = dir_.Run({"apply", "map.csv", exp_, "--dry-run"});
  EXPECT_EQ(dry.ExitStatus, 0) << dry.Err;
  EXPECT_EQ(dry.Out, a_ + ": Unchanged\n" + b_ + ": Unchanged\n" + c_ + ":\n  3: HLADR /  -> HLA-DR / \n");
}

TEST_F(TCliBatchTest, DryRunApplyAndUndoFromASpreadsheetEditedMapping) {
  const std::string before = ReadFileBytes(dir_.At(c_));
  // As a spreadsheet saves it: byte order mark, CRLF, quotes around a cell with a comma.
  const std::string mapping = dir_.Write("rules.csv", "\xEF\xBB\xBF" "short,long,new_short,new_long\r\n"
                                                      "HLADR,,HLA-DR,\r\n"
                                                      "CD8,CD8 PE,,\"CD8 PE, clone SK1\"\r\n");
  const auto dry = dir_.Run({"apply", mapping, exp_, "--dry-run"});
  EXPECT_EQ(dry.ExitStatus, 0) << dry.Err;
  EXPECT_EQ(dry.Out, a_ + ":\n  2: CD8 / CD8 PE -> CD8 / CD8 PE, clone SK1\n" + b_ +
                         ":\n  2: CD8 / CD8 PE -> CD8 / CD8 PE, clone SK1\n" + c_ +
                         ":\n  2: CD8 / CD8 PE -> CD8 / CD8 PE, clone SK1\n  3: HLADR /  -> HLA-DR / \n"
                         "Rules:\n"
                         "  line 2: 1 parameter in 1 file\n"
                         "    HLADR /  -> HLA-DR / : 1 file\n"
                         "  line 3: 3 parameters in 3 files\n"
                         "    CD8 / CD8 PE -> CD8 / CD8 PE, clone SK1: 3 files\n");
  EXPECT_EQ(ReadFileBytes(dir_.At(c_)), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 2);  // exp, rules.csv

  const std::string journal = "j.csv";
  const auto applied = dir_.Run({"apply", mapping, exp_, "--journal", journal});
  EXPECT_EQ(applied.ExitStatus, 0) << applied.Err;
  EXPECT_EQ(applied.Out, a_ + ": Saved\n" + b_ + ": Saved\n" + c_ + ": Saved\n3 saved, 0 unchanged, 0 failed\n");
  EXPECT_EQ(applied.Err, "Journal: " + journal + "\n");
  EXPECT_EQ(ShortName(dir_.At(c_), 2), "HLA-DR");
  EXPECT_EQ(TFCStream(dir_.At(a_)).DataSets[0]->GetParLongName(1), "CD8 PE, clone SK1");

  const auto undone = dir_.Run({"undo", journal});
  EXPECT_EQ(undone.ExitStatus, 0) << undone.Err;
  // The undo names the files as its journal does.
  EXPECT_EQ(undone.Out, PrintedPath(dir_.Resolved(a_)) + ": Saved\n" + PrintedPath(dir_.Resolved(b_)) + ": Saved\n" +
                            PrintedPath(dir_.Resolved(c_)) +
                            ": Saved\n3 saved, 0 unchanged, 0 failed\n");
  EXPECT_EQ(ShortName(dir_.At(c_), 2), "HLADR");
  EXPECT_EQ(TFCStream(dir_.At(a_)).DataSets[0]->GetParLongName(1), "CD8 PE");
}

// a.fcs is made an FCS 3.1 file; b.fcs and c.LMD stay 3.0 files, which have no such keywords.
TEST_F(TCliBatchTest, ApplyRecordsTheModificationInNewerFilesSaysOnceThatOlderOnesGotNoneAndUndoTakesItBack) {
  dir_.Write("exp/a.fcs", testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", "CD8 PE"}, {"HLA-DR", ""}}, 1)
                              .Version("FCS3.1")
                              .Key("$ORIGINALITY", "Original")
                              .Build());
  const auto keywords = [](const std::string& path) {
    TFCStream stream(path);
    const TPreText& store = *stream.DataSets[0]->Text;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i < store.Values().size(); ++i) pairs.emplace_back(store.Keys()[i], store.Values()[i]);
    return pairs;
  };
  const auto before = keywords(dir_.At(a_));
  const std::string mapping = dir_.Write("rules.csv", "short,long,new_short,new_long\nCD8,CD8 PE,,CD8 APC\n");
  const std::string journal = "j.csv";
  const auto applied =
      dir_.Run({"apply", mapping, exp_, "--journal", journal, "--provenance", "--modifier", "Flow Core"});
  EXPECT_EQ(applied.ExitStatus, 0) << applied.Err;
  EXPECT_EQ(applied.Out, a_ + ": Saved\n" + b_ + ": Saved\n" + c_ + ": Saved\n3 saved, 0 unchanged, 0 failed\n");
  EXPECT_EQ(applied.Err, "Journal: " + journal + "\n" + OlderVersionText() + "\n");
  {
    // Closed before the undo, which Windows would not let replace a file open here.
    const TFCStream saved(dir_.At(a_));
    const TPreText& store = *saved.DataSets[0]->Text;
    EXPECT_EQ(store.GetValue("$ORIGINALITY"), "NonDataModified");
    EXPECT_EQ(store.GetValue("$LAST_MODIFIER"), "Flow Core");
    EXPECT_NE(store.KeyIndex("$LAST_MODIFIED"), -1);
  }
  EXPECT_EQ(TFCStream(dir_.At(b_)).DataSets[0]->Text->KeyIndex("$LAST_MODIFIED"), -1);
  EXPECT_THAT(ReadFileBytes(dir_.At(journal)), HasSubstr(",$LAST_MODIFIER,"));

  const auto undone = dir_.Run({"undo", journal});
  EXPECT_EQ(undone.ExitStatus, 0) << undone.Out << undone.Err;
  // The undo's TEXT is shorter than the apply's, which had moved the DATA: the offsets
  // differ, every other keyword is as before.
  auto after = keywords(dir_.At(a_));
  std::erase_if(after, [](const auto& pair) { return pair.first == "$BEGINDATA" || pair.first == "$ENDDATA"; });
  EXPECT_EQ(after, before);
}

// A modifier that the TEXT cannot hold (it begins with the file's delimiter) makes the run
// refuse the file; the dry run, which is the same save run without writing, says so first.
TEST_F(TCliBatchTest, ADryRunRefusesAModifierTheRunWouldRefuse) {
  const std::string tube = testsupport::NamedDataset({{"FSC-A", ""}, {"HLADR", ""}}, 1).Version("FCS3.1").Build();
  const std::string path = dir_.Write("exp/day2/c.LMD", tube);
  const std::string mapping = dir_.Write("rules.csv", "short,long,new_short,new_long\nHLADR,,HLA-DR,\n");
  const std::string refusal = path + ": Error : The modifier name \"/lab/\" begins with \"/\", the delimiter of the file's "
                                     "TEXT, so it cannot be written unambiguously\n";
  const auto dry = dir_.Run({"apply", mapping, path, "--dry-run", "--provenance", "--modifier", "/lab/"});
  EXPECT_EQ(dry.ExitStatus, 1) << dry.Out << dry.Err;
  EXPECT_THAT(dry.Out, StartsWith(refusal));
  EXPECT_EQ(ReadFileBytes(dir_.At(path)), tube);

  const auto run = dir_.Run({"apply", mapping, path, "--journal", "j.csv", "--provenance", "--modifier", "/lab/"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_THAT(run.Out, StartsWith(refusal));
  EXPECT_EQ(ReadFileBytes(dir_.At(path)), tube);
}

TEST_F(TCliBatchTest, ApplyWithoutAJournalNameWritesOneBesideTheMapping) {
  const std::string mapping = dir_.Write("rules.csv", "short,long,new_short,new_long\nHLADR,,HLA-DR,\n");
  const auto applied = dir_.Run({"apply", mapping, c_});
  EXPECT_EQ(applied.ExitStatus, 0) << applied.Err;
  EXPECT_THAT(applied.Err, StartsWith("Journal: rules.journal-"));
  const std::string journal = applied.Err.substr(9, applied.Err.size() - 10);
  EXPECT_TRUE(fs::exists(dir_.At(journal)));
  EXPECT_EQ(dir_.Run({"undo", journal}).ExitStatus, 0);
  EXPECT_EQ(ShortName(dir_.At(c_), 2), "HLADR");
}

TEST_F(TCliBatchTest, AFailingFileIsReportedAndTheOthersAreSaved) {
  const std::string bad = dir_.Write("exp/broken.fcs", "FCS3.0    garbage");
  const std::string mapping = dir_.Write("rules.csv", "short,long,new_short,new_long\nHLA-DR,,HLADR,\n");
  const auto applied = dir_.Run({"apply", mapping, exp_, "--journal", "j.csv"});
  EXPECT_EQ(applied.ExitStatus, 1);
  EXPECT_THAT(applied.Out, HasSubstr(a_ + ": Saved\n" + b_ + ": Saved\n" + bad + ": Error : "));
  EXPECT_THAT(applied.Out, HasSubstr(c_ + ": Unchanged\n2 saved, 1 unchanged, 1 failed\n"));
  EXPECT_EQ(ShortName(dir_.At(b_), 2), "HLADR");
}

TEST_F(TCliBatchTest, CopiesUnderOutLeaveTheOriginalsAndRefuseFilesThere) {
  const std::string before = ReadFileBytes(dir_.At(c_));
  const std::string mapping = dir_.Write("rules.csv", "short,long,new_short,new_long\nHLADR,,HLA-DR,\n");
  const auto copied = dir_.Run({"apply", mapping, exp_, "--out", "out"});
  EXPECT_EQ(copied.ExitStatus, 0) << copied.Err;
  EXPECT_EQ(copied.Out, a_ + ": Unchanged\n" + b_ + ": Unchanged\n" + c_ + ": Saved to " + (fs::path("out") / "day2/c.LMD").string() +
                "\n1 saved, 2 unchanged, 0 failed\n");
  EXPECT_EQ(copied.Err, "");
  EXPECT_EQ(ReadFileBytes(dir_.At(c_)), before);
  EXPECT_EQ(ShortName(dir_.At("out/day2/c.LMD"), 2), "HLA-DR");

  const auto again = dir_.Run({"apply", mapping, exp_, "--out", "out"});
  EXPECT_EQ(again.ExitStatus, 1);
  EXPECT_THAT(again.Out, HasSubstr(c_ + ": Error : "));
}

TEST_F(TCliBatchTest, MappingErrorsWriteNothingAndUsageErrorsExitWithTwo) {
  const std::string before = ReadFileBytes(dir_.At(c_));
  const std::string mapping = dir_.Write("bad.csv", "short,long,new_short,new_long\nHLADR,,HLA-DR,\nHLADR,,DR,\n");
  const auto refused = dir_.Run({"apply", mapping, exp_, "--journal", "j.csv"});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(refused.Err, "Error : " + mapping + " line 3: parameter 3 of " + c_ +
                             " gets \"DR\" / \"\" here but \"HLA-DR\" / \"\" from line 2\n");
  EXPECT_EQ(ReadFileBytes(dir_.At(c_)), before);
  EXPECT_FALSE(fs::exists(dir_.At("j.csv")));

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"apply", mapping}, {"panel"}, {"undo"}, {"apply", mapping, exp_, "--out", "x", "--journal", "y"}}) {
    EXPECT_EQ(dir_.Run(arguments).ExitStatus, 2);
  }
}

// The files a run's output names with an outcome ("<path>: Saved"), in its order: the
// lines that begin with folder, where the files are.
std::vector<std::pair<std::string, std::string>> Outcomes(const std::string& out, const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> outcomes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.rfind(": ");
    if (colon == std::string::npos || !line.starts_with(folder)) continue;
    outcomes.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return outcomes;
}

// Ctrl-C after the third file, raised by the program itself at that moment: the run stops
// there with the status of an interrupted program, having saved exactly the files it
// reported, and the journal puts those back.
TEST_F(TCliBatchTest, CtrlCStopsAfterTheFileItCameAfterAndTheJournalCoversTheSavedOnes) {
  std::vector<std::string> tubes = {c_};
  for (int i = 0; i < 10; ++i) tubes.push_back(dir_.Write("exp/day2/t" + std::to_string(i) + ".fcs", Tube("HLADR")));
  const std::string mapping = dir_.Write("rules.csv", "short,long,new_short,new_long\nHLADR,,HLA-DR,\n");
  const auto interruptAfter = [](size_t files) {
    TCliSettings settings;
    settings.InterruptAfterFiles = files;
    return settings;
  };
  const auto applied =
      dir_.RunInProcess({"apply", mapping, exp_, "--journal", "j.csv"}, interruptAfter(3));
  EXPECT_EQ(applied.ExitStatus, 130) << applied.Err;
  const auto outcomes = Outcomes(applied.Out, exp_);
  ASSERT_EQ(outcomes.size(), 3U) << applied.Out;
  std::set<std::string> saved;
  for (const auto& [path, outcome] : outcomes) {
    if (outcome == "Saved") saved.insert(path);
  }
  EXPECT_FALSE(saved.empty()) << applied.Out;
  for (const std::string& tube : tubes) {
    SCOPED_TRACE(tube);
    EXPECT_EQ(ShortName(dir_.At(tube), 2), saved.contains(tube) ? "HLA-DR" : "HLADR");
  }

  // Undo stopped after its first file puts back that one only; run again, the rest.
  // The undo names the files as its journal does.
  const auto stopped = dir_.RunInProcess({"undo", "j.csv"}, interruptAfter(1));
  EXPECT_EQ(stopped.ExitStatus, 130) << stopped.Err;
  const auto undoneFirst = Outcomes(stopped.Out, PrintedPath(dir_.Resolved(exp_)));
  ASSERT_EQ(undoneFirst.size(), 1U) << stopped.Out;
  EXPECT_EQ(undoneFirst[0].second, "Saved");
  for (const std::string& tube : tubes) {
    SCOPED_TRACE(tube);
    const bool stillRenamed = saved.contains(tube) && PrintedPath(dir_.Resolved(tube)) != undoneFirst[0].first;
    EXPECT_EQ(ShortName(dir_.At(tube), 2), stillRenamed ? "HLA-DR" : "HLADR");
  }
  const auto undone = dir_.Run({"undo", "j.csv"});
  EXPECT_EQ(undone.ExitStatus, 0) << undone.Out << undone.Err;
  for (const std::string& tube : tubes) EXPECT_EQ(ShortName(dir_.At(tube), 2), "HLADR") << tube;
}

TEST(TCliPanelCorpusTest, PanelOverTheWholeCorpusListsEveryFile) {
  TOLVINK_NEEDS_CORPUS();
  const auto result = RunCli({"panel", testsupport::CorpusDir()});
  EXPECT_TRUE(result.ExitStatus == 0 || result.ExitStatus == 1) << result.Err;
  // Each file that begins with the magic the library opens is listed once: in its group,
  // or failed with its error; the others (no FCS files) not at all.
  std::map<std::string, int> listed;
  std::istringstream lines(result.Out);
  std::string section;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(" ")) section = line;
    const bool listing = section.starts_with("Group ") || section == "Failed:";
    if (!listing || !line.starts_with("  /")) continue;
    const std::string entry = line.substr(2);
    const size_t error = entry.find(": Error : ");
    ++listed[error == std::string::npos ? entry : entry.substr(0, error)];
  }
  size_t fcsFiles = 0;
  for (const std::string& name : testsupport::CorpusFileNames()) {
    const std::string path = testsupport::CorpusFile(name);
    SCOPED_TRACE(path);
    const bool fcs = THeader::HasMagic(ReadFileBytes(path));
    fcsFiles += fcs ? 1 : 0;
    EXPECT_EQ(listed[path], fcs ? 1 : 0);
  }
  EXPECT_THAT(result.Out, StartsWith(std::to_string(fcsFiles) + " files: "));
}

}  // namespace

namespace {

// An option given an empty value (an unset variable, most often) is wrong usage, never
// taken as no option: "--out" empty would rename the originals in place.
TEST_F(TCliBatchTest, AnEmptyOptionValueIsWrongUsage) {
  const std::string mapping = dir_.Write("rules.csv", "short,long,new_short,new_long\nHLADR,,HLA-DR,\n");
  const std::string before = ReadFileBytes(dir_.At(c_));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"apply", mapping, exp_, "--out", ""}, {"apply", mapping, exp_, "--out="},
        {"apply", mapping, exp_, "--journal", ""}}) {
    const auto result = dir_.Run(arguments);
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_THAT(result.Err, HasSubstr("needs a value, and was given an empty one"));
  }
  EXPECT_EQ(ReadFileBytes(dir_.At(c_)), before);
}

// A rename that changes the time channel changes the decoded events: the run refuses it,
// writing nothing, until --rename-time says so; the dry run shows it.
TEST_F(TCliBatchTest, RenamingTheTimeChannelNeedsItsOwnOption) {
  const std::string timed = dir_.Write("exp/t.fcs", testsupport::NamedDataset({{"FSC-A", ""}, {"Time", ""}}, 1).Build());
  const std::string mapping = dir_.Write("rules.csv", "short,long,new_short,new_long\nTime,,Time-A,\n");
  const std::string before = ReadFileBytes(dir_.At(timed));
  const auto dry = dir_.Run({"apply", mapping, timed, "--dry-run"});
  EXPECT_THAT(dry.Out, HasSubstr("time channel: parameter 2 is renamed from \"Time\" to \"Time-A\""));
  const auto refused = dir_.Run({"apply", mapping, timed});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_THAT(refused.Err, HasSubstr("these renames change the time channel"));
  EXPECT_EQ(ReadFileBytes(dir_.At(timed)), before);
  const auto allowed = dir_.Run({"apply", mapping, timed, "--rename-time"});
  EXPECT_EQ(allowed.ExitStatus, 0) << allowed.Err;
  EXPECT_EQ(ShortName(dir_.At(timed), 1), "Time-A");
}

// Every in-place run is recorded in the user's journal folder, so that undo --last finds the
// newest run, undoes it, and next time passes it over.
TEST_F(TCliBatchTest, UndoLastUndoesTheNewestRunOnce) {
  if (!testsupport::CanMakeSymbolicLinks(dir_.Path())) {
    GTEST_SKIP() << testsupport::NoSymbolicLinksMessage("the journal folder lists each run by a link to its journal");
  }
  const std::string first = dir_.Write("first.csv", "short,long,new_short,new_long\nHLADR,,HLA-DR,\n");
  ASSERT_EQ(dir_.Run({"apply", first, exp_}).ExitStatus, 0);
  const std::string second = dir_.Write("second.csv", "short,long,new_short,new_long\nCD8,,CD8a,\n");
  const auto applied = dir_.Run({"apply", second, exp_});
  ASSERT_EQ(applied.ExitStatus, 0) << applied.Err;
  const auto undone = dir_.Run({"undo", "--last"});
  EXPECT_EQ(undone.ExitStatus, 0) << undone.Err;
  EXPECT_EQ(ShortName(dir_.At(a_), 1), "CD8");
  EXPECT_EQ(ShortName(dir_.At(c_), 2), "HLA-DR");  // the first run stays
  const auto again = dir_.Run({"undo", "--last"});
  EXPECT_EQ(again.ExitStatus, 0) << again.Err;
  EXPECT_EQ(ShortName(dir_.At(c_), 2), "HLADR");
  const auto none = dir_.Run({"undo", "--last"});
  EXPECT_EQ(none.ExitStatus, 1);
  EXPECT_THAT(none.Err, HasSubstr("There is no journal to undo"));
}

// Files and folders that cannot be read are counted as failed, and the run says so. Root
// reads a file whatever its mode, so the panel runs as an ordinary user (POSIX's alone: the
// folder is named absolutely, as that user's run is not started in it).
TEST_F(TCliBatchTest, AFolderWithUnreadableFilesListsThemAsFailed) {
  testsupport::OpenToEveryUser(dir_.Path());
  fs::permissions(dir_.At(b_), fs::perms::none);
  const std::optional<testsupport::TCliResult> result =
      testsupport::RunCliAsOrdinaryUser({"panel", dir_.At(exp_)}, dir_.Path());
  fs::permissions(dir_.At(b_), fs::perms::owner_read | fs::perms::owner_write);
  if (!result) GTEST_SKIP() << testsupport::NoOrdinaryUserMessage(dir_.Path());
  EXPECT_EQ(result->ExitStatus, 1) << result->Err;
  EXPECT_THAT(result->Out, StartsWith("3 files: 2 read, 1 failed\n"));
  EXPECT_THAT(result->Out, HasSubstr(dir_.At(b_) + ": Error : Cannot open " + dir_.At(b_)));
}

// The older ACS files the library opens are found in a folder as FCS files are, so that
// panel lists what names lists.
TEST_F(TCliBatchTest, PanelOfAFolderFindsTheAcsFilesTheLibraryOpens) {
  const std::string acs = dir_.Write(
      "exp/day2/old.acs", testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", "CD8 PE"}, {"HLADR", ""}}, 1)
                              .Version("ACS1.0")
                              .Build());
  ASSERT_EQ(dir_.Run({"names", acs}).ExitStatus, 0);
  const auto result = dir_.Run({"panel", exp_});
  EXPECT_EQ(result.ExitStatus, 0) << result.Err;
  EXPECT_THAT(result.Out, StartsWith("4 files: 4 read, 0 failed\n"));
  EXPECT_THAT(result.Out, HasSubstr("Group 2: 2 files, 3 channels: FSC-A, CD8, HLADR\n  " + c_ + "\n  " + acs + "\n"));
}

// A mapping that is no CSV text gets a message saying what it is.
TEST_F(TCliBatchTest, AMappingThatIsNoTextIsRefusedWithWhatItIs) {
  struct TCase {
    const char* Name;
    std::string Path;
    std::string Message;
  };
  std::vector<TCase> cases = {
      {"Utf16", dir_.Write("u16.csv", std::string("\xFF\xFEs\0h\0o\0r\0t\0", 12)),
       "it is in UTF-16; save it as UTF-8 (\"CSV UTF-8\" in a spreadsheet)"},
      {"Folder", exp_, "it is a folder, not a CSV file"},
  };
  // Windows keeps its devices (NUL) outside the file system, where the system cannot tell
  // what kind of file one is.
#ifndef _WIN32
  cases.push_back({"Device", "/dev/zero", "it is no regular file (a pipe or a device)"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto result = dir_.Run({"apply", c.Path, exp_, "--dry-run"});
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Err, "Error : Cannot read " + c.Path + ": " + c.Message + "\n");
  }
}

// The panel as JSON: the whole panel parses as one document, a label that is not UTF-8
// comes back byte for byte, and the exit status is the text's.
TEST_F(TCliBatchTest, PanelJsonIsOneDocumentThatCarriesEveryNameByteForByte) {
  const std::string latin1 = "CD8 \xB5g";
  const std::string d = dir_.Write("exp/d.fcs", Tube("HLA-DR", latin1));
  const auto result = dir_.Run({"panel", exp_, "--json"});
  EXPECT_EQ(result.ExitStatus, 0) << result.Err;
  EXPECT_THAT(result.Out, StartsWith("{\n  \"format\": \"tolvink-panel\",\n  \"version\": 1,\n"));
  EXPECT_EQ(result.Err, "") << "the vocabularies are in the document";
  const testsupport::TJsonValue json = testsupport::ParseJson(result.Out);
  ASSERT_EQ(json["files"].Array.size(), 4U);
  const testsupport::TJsonValue& file = json["files"][2];
  EXPECT_EQ(file["path"].String, d);
  EXPECT_EQ(testsupport::JsonBytes(file["channels"][1]["long"]), latin1);
  EXPECT_EQ(json["differences"][0]["kind"].String, "spelling");
  EXPECT_EQ(json["differences"][0]["suggestion"].String, "HLA-DR");

  const std::string bad = dir_.Write("notes.fcs", "not FCS at all");
  const auto failed = dir_.Run({"panel", exp_, bad, "--json"});
  EXPECT_EQ(failed.ExitStatus, 1);
  const testsupport::TJsonValue withFailure = testsupport::ParseJson(failed.Out);
  EXPECT_EQ(withFailure["files"][4]["path"].String, bad);
  EXPECT_FALSE(withFailure["files"][4]["error"].IsNull());
}

// Both tables of the names the mapping would give, with nothing saved.
TEST_F(TCliBatchTest, PanelExportsBothTablesOfTheNamesAfterTheMapping) {
  const std::string mapping = dir_.Write("rules.csv", "short,long,new_short,new_long\nHLADR,,HLA-DR,\n");
  const std::string before = ReadFileBytes(dir_.At(c_));
  const auto result = dir_.Run({"panel", exp_, "--mapping", mapping, "--export", "catalyst=panel.csv",
                              "--export", "CytoExploreR=markers.csv"});
  EXPECT_EQ(result.ExitStatus, 0) << result.Err;
  EXPECT_THAT(result.Err, HasSubstr("Panel written to panel.csv\nPanel written to markers.csv\n"));
  EXPECT_EQ(ReadFileBytes(dir_.At("panel.csv")), "fcs_colname,antigen,marker_class\r\n"
                                            "FSC-A,FSC-A,none\r\n"
                                            "CD8,CD8,type\r\n"
                                            "HLA-DR,HLA-DR,type\r\n");
  EXPECT_EQ(ReadFileBytes(dir_.At("markers.csv")), "channel,marker\r\n"
                                              "FSC-A,\r\n"
                                              "CD8,CD8 PE\r\n"
                                              "HLA-DR,\r\n");
  EXPECT_EQ(ReadFileBytes(dir_.At(c_)), before) << "an export saves no file";

  const auto again = dir_.Run({"panel", exp_, "--mapping", mapping, "--export", "catalyst=panel.csv"});
  EXPECT_EQ(again.ExitStatus, 1);
  EXPECT_THAT(again.Err, HasSubstr("panel.csv exists already; name another file"));

  const auto missing = dir_.Run({"panel", exp_, "--mapping", "none.csv", "--export", "catalyst=other.csv"});
  EXPECT_EQ(missing.ExitStatus, 1);
  EXPECT_EQ(missing.Out, "") << "the mapping is read before the files";
  EXPECT_FALSE(fs::exists(dir_.At("other.csv")));
}

TEST_F(TCliBatchTest, PanelExportIsRefusedWhileARenameCanFixADifference) {
  const auto refused = dir_.Run({"panel", exp_, "--export", "catalyst=panel.csv"});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_THAT(refused.Err, HasSubstr("Not exported: a rename can fix 1 difference that remains; rename them (panel -o, "
                                     "then --mapping or apply) or export with --allow-differences:\n"
                                     "  spelling of short names: \"HLA-DR\" / \"HLADR\"\n"));
  EXPECT_FALSE(fs::exists(dir_.At("panel.csv")));

  // A mapping that leaves another difference behind is refused as well.
  const std::string partial = dir_.Write("partial.csv", "short,long,new_short,new_long\nCD8,CD8 PE,,CD8 FITC\n");
  const auto stillRefused = dir_.Run({"panel", exp_, "--mapping", partial, "--export", "catalyst=panel.csv"});
  EXPECT_EQ(stillRefused.ExitStatus, 1);
  EXPECT_THAT(stillRefused.Err, HasSubstr("that remains after the mapping;"));
  EXPECT_FALSE(fs::exists(dir_.At("panel.csv")));

  const auto allowed = dir_.Run({"panel", exp_, "--export", "catalyst=panel.csv", "--allow-differences"});
  EXPECT_EQ(allowed.ExitStatus, 0) << allowed.Err;
  EXPECT_EQ(ReadFileBytes(dir_.At("panel.csv")), "fcs_colname,antigen,marker_class\r\n"
                                            "FSC-A,FSC-A,none\r\n"
                                            "CD8,CD8,type\r\n"
                                            "HLA-DR,HLA-DR,type\r\n"
                                            "HLADR,HLADR,type\r\n");
}

TEST_F(TCliBatchTest, PanelExportOptionsAreCheckedBeforeAnyFileIsRead) {
  const struct {
    std::vector<std::string> Arguments;
    const char* Message;
  } cases[] = {
      {{"--export", "flowjo=x.csv"}, "--export takes FORMAT=FILE, FORMAT catalyst or cytoexplorer; given \"flowjo=x.csv\""},
      {{"--export", "catalyst"}, "--export takes FORMAT=FILE, FORMAT catalyst or cytoexplorer; given \"catalyst\""},
      {{"--export", "catalyst="}, "--export takes FORMAT=FILE, FORMAT catalyst or cytoexplorer; given \"catalyst=\""},
      {{"--allow-differences"}, "--allow-differences goes with --export"},
      {{"--mapping", "m.csv"}, "--mapping goes with --export"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    std::vector<std::string> arguments = {"panel", exp_};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    const auto result = dir_.Run(arguments);
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_THAT(result.Err, StartsWith(std::string("tolvink-cli: ") + c.Message + "\n"));
    EXPECT_EQ(result.Out, "");
  }
}

}  // namespace
