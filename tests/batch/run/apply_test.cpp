// Applying a mapping to many files: resolving the names first, saving in place with a
// journal or as copies, and undoing from the journal.
#include "batch/run/apply.h"
#include "batch/run/undo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <tuple>

#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "batch/journal/journalfolder.h"
#include "fcs/fcs.h"
#include "tests/support/faultsystem.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/platformpath.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;

// FSC-A, then CD8 (long name "CD8 PE"), then HLADR without a long name; a spillover table
// over the last two; DATA that shows any shift.
std::string SourceFile(const std::string& cd8 = "CD8", const std::string& hla = "HLADR") {
  return testsupport::NamedDataset({{"FSC-A", ""}, {cd8, "CD8 PE"}, {hla, ""}}, 2)
      .Key("$SPILLOVER", "2," + cd8 + "," + hla + ",1,0.1,0.2,1")
      .Build();
}

TMapping Mapping(const std::string& csv, const std::string& folder) {
  return ParseMapping(ReadCsv(csv), "m.csv", folder);
}

// The parts of a journal row that say what changed.
using TRow = std::tuple<int32_t, std::string, std::string, std::string, bool, bool>;

std::vector<TRow> RowsOf(const TJournalEntry& entry) {
  std::vector<TRow> rows;
  for (const TKeywordChange& c : entry.Changes) {
    rows.emplace_back(c.ParNumber, c.Keyword, c.OldValue, c.NewValue, c.OldPresent, c.NewPresent);
  }
  return rows;
}

TKeywordChange Change(int32_t parNumber, const std::string& keyword, const std::string& oldValue,
                      const std::string& newValue, bool oldPresent, bool newPresent, int32_t copy, int32_t position) {
  TKeywordChange change;
  change.ParNumber = parNumber;
  change.Keyword = keyword;
  change.OldValue = oldValue;
  change.NewValue = newValue;
  change.OldPresent = oldPresent;
  change.NewPresent = newPresent;
  change.Copy = copy;
  change.Position = position;
  return change;
}

const std::string kHladrRule = "short,long,new_short,new_long\nHLADR,,HLA-DR,\n";

// Applies the plans in place, journalled to journalPath; the journal is closed on return.
std::vector<TFileResult> ApplyWithJournal(const std::vector<TFilePlan>& plans, const std::string& journalPath,
                                          TSystem& system = DefaultSystem()) {
  TJournalWriter journal(journalPath, kLayoutJournalVersion, system);
  TApplyOptions options;
  options.Journal = &journal;
  options.System = &system;
  return ApplyPlan(plans, options);
}

struct TKeywords {
  std::vector<std::string> Keys;
  std::vector<std::string> Values;
  bool operator==(const TKeywords&) const = default;
};

// Every keyword of dataset 0 but the offsets a save recomputes.
TKeywords KeywordsOf(const std::string& path) {
  TFCStream stream(path);
  const TPreText& store = *stream.DataSets[0]->Text;
  TKeywords keywords;
  for (size_t i = 0; i < store.Values().size(); ++i) {
    const std::string& key = store.Keys()[i];
    if (key == "$BEGINDATA" || key == "$ENDDATA" || key == "$BEGINSTEXT" || key == "$ENDSTEXT" ||
        key == "$BEGINANALYSIS" || key == "$ENDANALYSIS" || key == "$NEXTDATA") {
      continue;
    }
    keywords.Keys.push_back(key);
    keywords.Values.push_back(store.Values()[i]);
  }
  return keywords;
}

std::string DataOf(const std::string& path) {
  TFCStream stream(path);
  const std::string bytes = ReadFileBytes(path);
  const int64_t start = stream.DataSets[0]->DataStart();
  return bytes.substr(static_cast<size_t>(start), 12);
}

// The system's calls, but every flush of a file fails.
void FailFileFlushes(testsupport::TFaultSystem& system) {
  system.FailWhen([](const testsupport::TSystemCall& call) {
    return call.Name == "Flush" ? std::make_error_code(std::errc::io_error) : std::error_code{};
  });
}

class TApplyTest : public testing::Test {
protected:
  std::string Write(const std::string& name, const std::string& bytes) { return dir_.Write(name, bytes); }

  TPanel Panel(const std::vector<std::string>& paths) const { return ReadPanel(FindFcsFiles(paths)); }

  // The plans of the mapping csv (its files named from the test's folder) over these paths.
  std::vector<TFilePlan> Plans(const std::string& csv, const std::vector<std::string>& paths) const {
    return PlanNames(Mapping(csv, dir_.Path().string()), Panel(paths), "m.csv");
  }

  std::string JournalPath() const { return (dir_.Path() / "journal.csv").string(); }

  TTempDir dir_;
};

TEST_F(TApplyTest, BothMappingFormsGiveTheSameChanges) {
  const std::string a = Write("a.fcs", SourceFile());
  const std::string b = Write("b.fcs", SourceFile("cd8"));
  const TPanel panel = Panel({a, b});
  const std::string folder = dir_.Path().string();
  const std::string perFile =
      "file,index,short,long,new_short,new_long\r\n"
      "a.fcs,3,HLADR,,HLA-DR,\r\n"
      "" + b + ",2,cd8,CD8 PE,CD8,\r\n"
      "b.fcs,3,HLADR,,HLA-DR,HLA-DR BV421\r\n";
  const std::string rules =
      "short,long,new_short,new_long\n"
      "HLADR,,HLA-DR,\n"
      "cd8,CD8 PE,CD8,\n"
      "NotThere,,X,\n";
  const std::vector<TNameChange> expectedA = {{3, {"HLADR", ""}, {"HLA-DR", ""}}};
  for (const auto& [name, csv] : {std::pair{"PerFile", perFile}, std::pair{"Rules", rules}}) {
    SCOPED_TRACE(name);
    const auto plans = PlanNames(Mapping(csv, folder), panel, "m.csv");
    ASSERT_EQ(plans.size(), 2U);
    EXPECT_EQ(plans[0].Changes, expectedA);
    ASSERT_EQ(plans[1].Changes.size(), 2U);
    EXPECT_EQ(plans[1].Changes[0], (TNameChange{2, {"cd8", "CD8 PE"}, {"CD8", "CD8 PE"}}));
    EXPECT_EQ(plans[1].Changes[1].New.ShortName, "HLA-DR");
    EXPECT_THAT(plans[1].Error, IsEmpty());
  }
}

TEST_F(TApplyTest, MappingErrorsNameTheLineBeforeAnythingIsWritten) {
  const std::string a = Write("a.fcs", SourceFile());
  const TPanel panel = Panel({a});
  const std::string folder = dir_.Path().string();
  struct TCase {
    const char* Name;
    std::string Csv;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"UnknownColumn", "short,long,new_short,new_long,colour\n",
       "m.csv line 1: unknown column \"colour\"; a mapping has the columns file,index,short,long,new_short,new_long "
       "(one row per file and parameter) or short,long,new_short,new_long (rules)"},
      {"MissingColumn", "file,index,short,new_short,new_long\n", "m.csv line 1: the column \"long\" is missing"},
      {"NoSuchFile", "file,index,short,long,new_short,new_long\n\na.fcs,1,FSC-A,,FSC,\nz.fcs,1,FSC-A,,FSC,\n",
       "m.csv line 4: z.fcs is none of the files given"},
      {"NoSuchIndex", "file,index,short,long,new_short,new_long\na.fcs,4,X,,Y,\n",
       "m.csv line 2: a.fcs has no parameter 4; it has 3"},
      {"IndexNotANumber", "file,index,short,long,new_short,new_long\na.fcs,0,X,,Y,\n",
       "m.csv line 2: the index \"0\" is not a parameter number (they count from 1)"},
      {"NamesChangedSince", "file,index,short,long,new_short,new_long\na.fcs,2,CD8,CD8 FITC,X,\n",
       "m.csv line 2: parameter 2 of a.fcs is \"CD8\" / \"CD8 PE\" now, not \"CD8\" / \"CD8 FITC\"; make the mapping "
       "again from the files as they are"},
      {"RulesDisagree", "short,long,new_short,new_long\nCD8,,CD8a,\n\"CD8\",CD8 PE,CD8b,\n",
       "m.csv line 3: parameter 2 of " + a + " gets \"CD8b\" / \"CD8 PE\" here but \"CD8a\" / \"CD8 PE\" from line 2"},
      {"TooManyCells", "short,long,new_short,new_long\nCD8,,CD8a,,extra\n",
       "m.csv line 2: more cells than the header has columns"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THAT([&] { PlanNames(Mapping(c.Csv, folder), panel, "m.csv"); },
                ThrowsMessage<EBatchError>(StrEq(c.Message)));
  }
  // Rules that agree, and a spreadsheet's trailing empty cells, are fine.
  EXPECT_NO_THROW(PlanNames(Mapping("short,long,new_short,new_long,\nCD8,,CD8a,,\nCD8,CD8 PE,CD8a\n", folder), panel,
                            "m.csv"));
}

TEST_F(TApplyTest, AFileWhoseNewShortNamesRepeatOneIsRefusedAndTheOthersAreSaved) {
  const std::string a = Write("a.fcs", SourceFile());
  const std::string b = Write("b.fcs", SourceFile("CD4", "HLA-DR"));
  const auto plans = Plans("short,long,new_short,new_long\nHLADR,,HLA-DR,\nCD4,,hla-dr,\n", {a, b});
  EXPECT_THAT(plans[0].Error, IsEmpty());
  EXPECT_EQ(plans[1].Error,
            "the new short name \"HLA-DR\" would be given to parameters 2 and 3; analysis tools reject a file with "
            "two parameters of one name");
  EXPECT_EQ(plans[1].Changes.size(), 1U);
}

// Applies the rules to a and raw with a journal, then undoes them.
void ApplyAndUndo(const std::vector<TFilePlan>& plans, const std::string& journalPath) {
  for (const TFileResult& result : ApplyWithJournal(plans, journalPath)) {
    EXPECT_EQ(result.Outcome, TFileOutcome::Saved) << result.Message;
  }
  for (const TFileResult& result : UndoJournal(ReadJournal(journalPath).Entries)) {
    EXPECT_EQ(result.Outcome, TFileOutcome::Saved) << result.Message;
  }
}

TEST_F(TApplyTest, ApplyThenUndoGivesBackEveryNameKeywordAndDataByte) {
  const std::string a = Write("a.fcs", SourceFile());
  const std::string raw = Write("raw.fcs", SourceFile("cd8"));
  const TKeywords aKeywords = KeywordsOf(a);
  const TKeywords rawKeywords = KeywordsOf(raw);
  const std::string mapping = "short,long,new_short,new_long\nHLADR,,HLA-DR,HLA-DR BV421\ncd8,,CD8,\n";
  const auto results = ApplyWithJournal(Plans(mapping, {a, raw}), JournalPath());
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].Outcome, TFileOutcome::Saved) << results[0].Message;
  EXPECT_EQ(results[1].Outcome, TFileOutcome::Saved) << results[1].Message;
  TFCStream renamed(a);
  EXPECT_EQ(renamed.DataSets[0]->GetParShortName(2), "HLA-DR");
  EXPECT_EQ(renamed.DataSets[0]->GetParLongName(2), "HLA-DR BV421");
  EXPECT_EQ(renamed.DataSets[0]->Text->GetValue("$SPILLOVER"), "2,CD8,HLA-DR,1,0.1,0.2,1");

  const auto entries = ReadJournal(JournalPath()).Entries;
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].Path, fs::canonical(a).string());
  EXPECT_EQ(entries[0].Identity, ReadFingerprints(TFCStream(a)));
  EXPECT_THAT(RowsOf(entries[0]),
              ElementsAre(TRow{3, "$P3N", "HLADR", "HLA-DR", true, true},
                          TRow{0, "$SPILLOVER", "2,CD8,HLADR,1,0.1,0.2,1", "2,CD8,HLA-DR,1,0.1,0.2,1", true, true},
                          TRow{3, "$P3S", "", "HLA-DR BV421", false, true}));

  const auto undone = UndoJournal(entries);
  ASSERT_EQ(undone.size(), 2U);
  EXPECT_EQ(undone[0].Outcome, TFileOutcome::Saved) << undone[0].Message;
  EXPECT_EQ(undone[1].Outcome, TFileOutcome::Saved) << undone[1].Message;
  EXPECT_EQ(KeywordsOf(a), aKeywords);
  EXPECT_EQ(KeywordsOf(raw), rawKeywords);
  EXPECT_EQ(DataOf(a), testsupport::Pattern(12));
  EXPECT_EQ(DataOf(raw), testsupport::Pattern(12));

  // A second undo finds the old names already there and writes nothing.
  const std::string undoneBytes = ReadFileBytes(a);
  const auto again = UndoJournal(entries);
  EXPECT_EQ(again[0].Outcome, TFileOutcome::Unchanged);
  EXPECT_EQ(ReadFileBytes(a), undoneBytes);

  // The first apply moved DATA to make room for the longer TEXT, and a save never moves
  // DATA back; from then on the TEXT has its room, and apply then undo gives back every byte.
  ApplyAndUndo(Plans(mapping, {a, raw}), (dir_.Path() / "second.csv").string());
  EXPECT_EQ(ReadFileBytes(a), undoneBytes);
}

TEST_F(TApplyTest, UndoSkipsAFileChangedSinceTheApply) {
  const std::string a = Write("a.fcs", SourceFile());
  ASSERT_EQ(ApplyWithJournal(Plans(kHladrRule, {a}), JournalPath())[0].Outcome, TFileOutcome::Saved);
  ASSERT_EQ(SaveWithNames(a, [](TDataSet& dataSet) { dataSet.SetParShortName(2, "DR"); }), TSaveOutcome::Saved);
  const std::string changed = ReadFileBytes(a);
  const auto undone = UndoJournal(ReadJournal(JournalPath()).Entries);
  EXPECT_EQ(undone[0].Outcome, TFileOutcome::Skipped);
  EXPECT_EQ(undone[0].Message, "changed since the apply ($P3N is \"DR\", the journal has \"HLA-DR\")");
  EXPECT_EQ(ReadFileBytes(a), changed);
}

TEST_F(TApplyTest, AFailingFileNeverStopsTheOthers) {
  const std::string a = Write("a.fcs", SourceFile());
  const std::string bad = Write("b.fcs", "FCS3.0 but nothing a reader could use");
  const std::string c = Write("c.fcs", SourceFile());
  const std::string same = Write("d.fcs", SourceFile("CD8", "HLA-DR"));
  const auto plans = Plans(kHladrRule, {a, bad, c, same});
  std::vector<size_t> seen;
  TApplyOptions options;
  options.OnFile = [&](size_t index, const TFileResult&) { seen.push_back(index); };
  const auto results = ApplyPlan(plans, options);
  EXPECT_THAT(seen, ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(results[0].Outcome, TFileOutcome::Saved);
  EXPECT_EQ(results[1].Outcome, TFileOutcome::Failed);
  EXPECT_FALSE(results[1].Message.empty());
  EXPECT_EQ(results[2].Outcome, TFileOutcome::Saved);
  EXPECT_EQ(results[3].Outcome, TFileOutcome::Unchanged);
  EXPECT_EQ(TFCStream(c).DataSets[0]->GetParShortName(2), "HLA-DR");
}

TEST_F(TApplyTest, CopiesGoBelowTheOutputFolderAndNeverOverAFileThere) {
  fs::create_directories(dir_.Path() / "in" / "day1");
  const std::string a = Write("in/day1/a.fcs", SourceFile());
  const std::string b = Write("in/b.fcs", SourceFile());
  const std::string original = ReadFileBytes(a);
  const fs::path out = dir_.Path() / "out";
  fs::create_directories(out);
  const std::string standing = Write("out/b.fcs", "mine");
  const auto plans = Plans(kHladrRule, {(dir_.Path() / "in").string()});
  TApplyOptions options;
  options.OutFolder = out.string();
  const auto results = ApplyPlan(plans, options);
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].Outcome, TFileOutcome::Failed);  // b.fcs comes first in path order
  EXPECT_EQ(results[1].Outcome, TFileOutcome::Saved) << results[1].Message;
  EXPECT_EQ(ReadFileBytes(standing), "mine");
  EXPECT_EQ(ReadFileBytes(a), original);
  EXPECT_EQ(TFCStream((out / "day1" / "a.fcs").string()).DataSets[0]->GetParShortName(2), "HLA-DR");
  EXPECT_EQ(DataOf((out / "day1" / "a.fcs").string()), testsupport::Pattern(12));
}

TEST_F(TApplyTest, ARunStoppedHalfWayLeavesAJournalOfExactlyTheFilesItChanged) {
  std::vector<std::string> paths;
  for (const char* name : {"a.fcs", "b.fcs", "c.fcs", "d.fcs"}) paths.push_back(Write(name, SourceFile()));
  const std::string before = ReadFileBytes(paths[0]);
  const auto plans = Plans(kHladrRule, paths);
  TJournalWriter journal(JournalPath());
  TApplyOptions options;
  options.Journal = &journal;
  size_t asked = 0;
  // After two files the journal on the disk already holds both, before the writer is closed.
  options.StopRequested = [&] {
    if (asked++ < 2) return false;
    EXPECT_EQ(ReadJournal(JournalPath()).Entries.size(), 2U);
    return true;
  };
  EXPECT_EQ(ApplyPlan(plans, options).size(), 2U);
  const auto entries = ReadJournal(JournalPath()).Entries;
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(TFCStream(paths[2]).DataSets[0]->GetParShortName(2), "HLADR");
  for (const TFileResult& result : UndoJournal(entries)) EXPECT_EQ(result.Outcome, TFileOutcome::Saved);
  EXPECT_EQ(TFCStream(paths[1]).DataSets[0]->GetParShortName(2), "HLADR");
  EXPECT_EQ(KeywordsOf(paths[0]), KeywordsOf(paths[3]));
}

TEST(JournalTest, RefusesAnExistingFileAndReadsBackWhatItWrote) {
  TTempDir dir;
  const std::string path = dir.Write("j.csv", "x");
  EXPECT_THAT([&] { TJournalWriter writer(path); },
              ThrowsMessage<EBatchError>(StrEq("The journal " + path + " exists already; name another")));
  const std::string fresh = (dir.Path() / "k.csv").string();
  // An absolute path of this system, as a journal must hold.
  TJournalEntry entry{testsupport::PlatformAbsolute("/data/a, \"b\".fcs"), {{std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c')}}, {}, 0, std::nullopt};
  entry.Changes = {Change(2, "$P2N", "old", "new,\r\nvalue", true, true, 1, 7),
                   Change(0, "SPILL", "", "x", false, true, 0, 40)};
  TJournalWriter writer(fresh);
  writer.Add(entry);
  const auto entries = ReadJournal(fresh).Entries;
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].Path, entry.Path);
  EXPECT_EQ(entries[0].Identity, entry.Identity);
  EXPECT_EQ(RowsOf(entries[0]), RowsOf(entry));
  const std::string badRow = testsupport::PlatformAbsolute("/a") + ",x,$P1N,a,b,yes\n";
  EXPECT_THAT([&] { ReadJournal(dir.Write("bad.csv", "file,parameter,keyword,old,new,old_present\n" + badRow)); },
              ThrowsMessage<EBatchError>(StrEq((dir.Path() / "bad.csv").string() +
                                               " line 2: the parameter \"x\" is not a whole number from 1")));
}

TEST(JournalTest, PlaceIsNamedElseBesideTheSourceElseInTheFolder) {
  struct TCase {
    const char* Name;
    std::string Named;
    std::string Source;
    std::string Expected;
  };
  // A journal's name is joined to its folder with this system's separator.
  const std::vector<TCase> cases = {
      {"named wins", "/j/mine.csv", "/exp/panel.csv", "/j/mine.csv"},
      {"beside the mapping", "", "/exp/panel.csv", (fs::path("/exp") / "panel.journal-20261216-051209.csv").string()},
      {"in the folder", "", "", (fs::path("/data/journals") / "run.journal-20261216-051209.csv").string()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(NewJournalPath(c.Named, c.Source, "/data/journals", 1797397929), c.Expected);
  }
}

}  // namespace

namespace {

// An apply in place with journal, through system.
std::vector<TFileResult> ApplyJournalled(const std::vector<TFilePlan>& plans, TJournalWriter& journal,
                                         TSystem& system) {
  TApplyOptions options;
  options.Journal = &journal;
  options.System = &system;
  return ApplyPlan(plans, options);
}

// Writes half of the journal's first rows (they begin with "file,"), then finds the disk full.
class TJournalFillsTheDisk : public TForwardingSystem {
public:
  TJournalFillsTheDisk() : TForwardingSystem(DefaultSystem()) {}

  std::error_code WriteAt(TFileHandle handle, int64_t offset, std::span<const std::byte> bytes) override {
    const auto full = std::make_error_code(std::errc::no_space_on_device);
    if (diskFull_) return full;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!text.starts_with("file,")) return inner_.WriteAt(handle, offset, bytes);
    diskFull_ = true;
    if (const std::error_code error = inner_.WriteAt(handle, offset, bytes.first(bytes.size() / 2))) return error;
    return full;
  }

private:
  bool diskFull_ = false;
};

// The journal's rows of a file that cannot be written whole (a full disk) stop the run
// before that file changes; what did reach the journal reads as that file cut short.
TEST_F(TApplyTest, AJournalThatCannotTakeAFilesRowsStopsTheRunBeforeThatFile) {
  std::vector<std::string> paths;
  for (const char* name : {"a.fcs", "b.fcs"}) paths.push_back(Write(name, SourceFile()));
  const std::string before = ReadFileBytes(paths[0]);
  const auto plans = Plans(kHladrRule, paths);
  TJournalFillsTheDisk full;
  TJournalWriter journal(JournalPath(), kJournalVersion, full);
  const std::vector<TFileResult> results = ApplyJournalled(plans, journal, full);
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].Outcome, TFileOutcome::Failed);
  EXPECT_THAT(results[0].Message, testing::HasSubstr("Cannot write the journal"));
  EXPECT_EQ(ReadFileBytes(paths[0]), before);
  EXPECT_FALSE(fs::exists(TempFileName(fs::canonical(paths[0]).string())));
  const TJournal read = ReadJournal(JournalPath());
  EXPECT_TRUE(read.Entries.empty());
  EXPECT_EQ(read.IncompletePath, fs::canonical(paths[0]).string());
}

// The journal's flush fails while the first file is put in place; by then the run has
// written the next file to its temporary name. The run stops with neither file changed, the
// next one never journalled and no temporary file left.
TEST_F(TApplyTest, AJournalThatCannotBeFlushedStopsTheRunWithTheNextFileUntouched) {
  std::vector<std::string> paths;
  for (const char* name : {"a.fcs", "b.fcs", "c.fcs"}) paths.push_back(Write(name, SourceFile()));
  const std::string before = ReadFileBytes(paths[0]);
  const auto plans = Plans(kHladrRule, paths);
  testsupport::TFaultSystem failing;
  // The overlap under test: the next file is written while the first one's commit runs.
  failing.SetRunsHelpersInline(false);
  TJournalWriter journal(JournalPath(), kJournalVersion, failing);
  failing.FailWhen([&](const testsupport::TSystemCall& call) {
    return call.Name == "Flush" && call.Path == journal.Path() ? std::make_error_code(std::errc::io_error)
                                                                : std::error_code{};
  });
  const std::vector<TFileResult> results = ApplyJournalled(plans, journal, failing);
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].Outcome, TFileOutcome::Failed);
  EXPECT_THAT(results[0].Message, testing::HasSubstr("Cannot flush the journal"));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_FALSE(fs::exists(TempFileName(fs::canonical(path).string())));
  }
  const TJournal read = ReadJournal(JournalPath());
  ASSERT_EQ(read.Entries.size(), 1U);
  EXPECT_EQ(read.Entries[0].Path, fs::canonical(paths[0]).string());
}

// A copy is written under a temporary name and given its own only when whole: a copy that
// fails half-way leaves nothing under either name.
TEST_F(TApplyTest, ACopyThatFailsLeavesNoFileUnderItsName) {
  const std::string a = Write("a.fcs", SourceFile());
  const fs::path out = dir_.Path() / "out";
  std::vector<TFileResult> results;
  {
    testsupport::TFaultSystem failing;
    FailFileFlushes(failing);
    TApplyOptions options;
    options.OutFolder = out.string();
    options.System = &failing;
    results = ApplyPlan(Plans(kHladrRule, {a}), options);
  }
  EXPECT_EQ(results[0].Outcome, TFileOutcome::Failed);
  EXPECT_FALSE(fs::exists(out / "a.fcs"));
  EXPECT_FALSE(fs::exists(out / "a.fcs.tmp"));
}

}  // namespace

namespace {

// What the library said of a file while it was read is kept with the file's result when
// its save then fails, in place and as a copy alike: the reason a user needs may be there.
TEST_F(TApplyTest, AFailedSaveKeepsWhatTheLibrarySaidOfTheFile) {
  // A spillover table that does not read: the library says so, and the save goes on.
  const std::string unreadable = testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", ""}, {"HLADR", ""}}, 2)
                                     .Key("$SPILLOVER", "2,CD8,HLADR,one,two")
                                     .Build();
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "in place");
    const std::string a = Write(copy ? "c.fcs" : "a.fcs", unreadable);
    const std::vector<TFilePlan> plans = Plans(kHladrRule, {a});
    std::vector<TFileResult> results;
    {
      testsupport::TFaultSystem failing;
      FailFileFlushes(failing);
      TApplyOptions options;
      options.System = &failing;
      if (copy) options.OutFolder = (dir_.Path() / "out").string();
      results = ApplyPlan(plans, options);
    }
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].Outcome, TFileOutcome::Failed);
    EXPECT_THAT(results[0].Message, testing::HasSubstr("Input/output error"));
    EXPECT_FALSE(results[0].Messages.empty());
  }
}

}  // namespace

namespace {

// The file an instrument or a sync tool puts at a path while the apply writes its new copy:
// run once, at the flush of that copy.

// The new file is kept, the run goes on with the others, and the file is skipped rather
// than failed: nothing of it was lost. Its journal rows name events the path no longer
// holds, so an undo passes it over and puts the others back.
// POSIX's alone: Wine lets no other program put a file at a path a save holds open.
#ifndef _WIN32
TEST_F(TApplyTest, AFileDeliveredAtItsPathMeanwhileIsKeptAndSkipped) {
  const std::string a = fs::canonical(Write("a.fcs", SourceFile())).string();
  const std::string b = Write("b.fcs", SourceFile());
  const std::string newer = testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", ""}, {"HLADR", ""}}, 3).Build();
  const std::vector<TFilePlan> plans = Plans(kHladrRule, {a, b});
  std::string deliveredOver = a;  // the path
  const std::string delivered = Write("incoming.fcs", newer);
  testsupport::TFaultSystem delivering;
  delivering.FailWhen([&](const testsupport::TSystemCall& call) {
    if (!deliveredOver.empty() && call.Name == "Flush" && call.Path == deliveredOver + ".tmp") {
      EXPECT_EQ(::rename(delivered.c_str(), deliveredOver.c_str()), 0);
      deliveredOver.clear();
    }
    return std::error_code{};
  });
  const std::vector<TFileResult> results = ApplyWithJournal(plans, JournalPath(), delivering);
  EXPECT_TRUE(deliveredOver.empty()) << "the new file was never delivered";
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].Outcome, TFileOutcome::Skipped);
  EXPECT_EQ(results[0].Skip, TSkipReason::ChangedSince);
  EXPECT_EQ(results[1].Outcome, TFileOutcome::Saved);
  EXPECT_EQ(ReadFileBytes(a), newer);
  EXPECT_FALSE(fs::exists(a + ".tmp"));

  const std::vector<TFileResult> undone = UndoJournal(ReadJournal(JournalPath()).Entries);
  ASSERT_EQ(undone.size(), 2U);
  EXPECT_EQ(undone[0].Outcome, TFileOutcome::Skipped);
  EXPECT_EQ(undone[1].Outcome, TFileOutcome::Saved);
  EXPECT_EQ(ReadFileBytes(a), newer);
}
#endif

}  // namespace
