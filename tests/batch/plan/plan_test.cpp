// Planning a rename: one rule for the window and the command line, every refusal of the
// save found before anything is written, and renames that touch the time channel told apart.
#include "batch/plan/plan.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "batch/plan/paneltable.h"
#include "batch/run/apply.h"
#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "fcs/fcs.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/lockedfolder.h"
#include "tests/support/ordinaryuser.h"
#include "tests/support/panelfixture.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::PanelFile;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;

TPanelFile IntegerFile(std::vector<TPanelParameter> names) {
  TPanelFile file = PanelFile("/exp/", "a.fcs", std::move(names));
  file.DataType = 'I';
  return file;
}

// The window's Save all and `apply` of the mapping the window exports plan the same: here a
// file that repeats a short name already, and a long name changed on one of the pair.
TEST(PlanTest, TheWindowAndTheExportedMappingPlanTheSame) {
  const std::vector<TPanelParameter> names = {{"FSC-A", ""}, {"Time", "clock"}, {"Time", ""}, {"CD3", ""}};
  const TPanel panel = BuildPanel({PanelFile("/exp/", "a.fcs", names), PanelFile("/exp/", "b.fcs", names)});
  TPanelTable table(panel);
  table.SetFileLongName(2, 0, "clock 2");  // "Time" (parameter 3) of a.fcs
  table.SetNewShortName(3, "CD3-A");
  const std::vector<TFilePlan> window = table.Plans();
  const TMapping exported = ParseMapping(ReadCsv(table.MappingCsv()), "m.csv", "/exp");
  EXPECT_EQ(PlanNames(exported, panel, "m.csv"), window);
  for (const TFilePlan& plan : window) EXPECT_THAT(plan.Error, IsEmpty()) << plan.Path;
  // A rule that matches and changes nothing renames nothing, and refuses nothing.
  const TMapping noOp = ParseMapping(ReadCsv("short,long,new_short,new_long\nTime,,Time,\n"), "r.csv", "/exp");
  for (const TFilePlan& plan : PlanNames(noOp, panel, "r.csv")) {
    EXPECT_THAT(plan.Changes, IsEmpty());
    EXPECT_THAT(plan.Error, IsEmpty());
  }
}

TEST(PlanTest, RenamesThatChangeTheTimeChannelAreToldApart) {
  const struct {
    const char* Name;
    std::vector<TPanelParameter> Old;
    std::vector<TPanelParameter> New;
    const char* Expected;  // "" when the time channel is untouched
  } cases[] = {
      {"TimeRenamed", {{"FSC", ""}, {"Time", ""}}, {{"FSC", ""}, {"T", ""}},
       "parameter 2 is renamed from \"Time\" to \"T\", and analysis tools find the time channel by the name Time"},
      {"RenamedToTime", {{"FSC", ""}, {"Clock", ""}}, {{"FSC", ""}, {"time", ""}},
       "parameter 2 is renamed from \"Clock\" to \"time\", and analysis tools find the time channel by the name Time"},
      {"LongNameMakesATime", {{"FSC", ""}, {"FL1", ""}}, {{"FSC", ""}, {"FL1", "Timestamp"}},
       "parameter 2 (\"FL1\" / \"\") would be read as the time, so its events would decode differently"},
      {"OneHalfOfATwoWordTime", {{"Time LSW", ""}, {"Time MSW", ""}}, {{"Clock LSW", ""}, {"Time MSW", ""}},
       "parameter 2 (\"Time MSW\" / \"\") would be read as the time; the time's low word parameter 1 "
       "(\"Time LSW\" / \"\") would no longer be found; the time's high word parameter 2 (\"Time MSW\" / \"\") "
       "would no longer be found, so its events would decode differently"},
      {"OtherChannels", {{"FSC", ""}, {"Time", ""}, {"FL1", ""}}, {{"FSC-A", ""}, {"Time", ""}, {"CD3", "CD3 FITC"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FilePlan(IntegerFile(c.Old), c.New).TimeChange, c.Expected);
  }
}

class TCheckPlansTest : public testing::Test {
protected:
  TFilePlan Plan(const std::string& path, const std::vector<TPanelParameter>& namesAfterSave) {
    return FilePlan(ReadPanelFile({path, fs::path(path).filename().string(), {}, {}}), namesAfterSave);
  }
  TTempDir dir_;
};

// What the save would refuse, the dry run reports: nothing is written either way.
TEST_F(TCheckPlansTest, EveryRefusalOfTheSaveIsFoundBeforeWriting) {
  const std::string path = dir_.Write("a.fcs", testsupport::NamedDataset({{"FL1", ""}, {"FL2", ""}}, 1)
                                                   .Key("$SPILLOVER", "2,FL1,FL2,1,0,0,1")
                                                   .Build());
  const std::string before = ReadFileBytes(path);
  const struct {
    const char* Name;
    std::vector<TPanelParameter> New;
    const char* Message;
  } cases[] = {
      {"Delimiter", {{"/FL1", ""}, {"FL2", ""}},
       "The name \"/FL1\" of parameter 1 begins with \"/\", the delimiter of the file's TEXT, so it cannot be "
       "written unambiguously; the delimiter may stand only inside a name"},
      {"CommaInATable", {{"FL1,A", ""}, {"FL2", ""}},
       "The name \"FL1,A\" of parameter 1 holds a comma, so the $SPILLOVER table cannot name the parameter by it"},
      {"LineBreak", {{"FL1", "CD3\nFITC"}, {"FL2", ""}},
       "The name \"CD3\nFITC\" of parameter 1 holds a tab, a line break or a NUL byte, which a name may not hold"},
      {"Tab", {{"FL1", ""}, {"FL\t2", ""}},
       "The name \"FL\t2\" of parameter 2 holds a tab, a line break or a NUL byte, which a name may not hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TFilePlan> plans = {Plan(path, c.New)};
    ASSERT_THAT(plans[0].Error, IsEmpty());
    CheckPlans(plans);
    EXPECT_EQ(plans[0].Error, c.Message);
  }
  // A save's leftover at the temporary name would make the save fail.
  std::vector<TFilePlan> plans = {Plan(path, {{"CD3", ""}, {"FL2", ""}})};
  dir_.Write("a.fcs.tmp", "left by a killed save");
  CheckPlans(plans);
  EXPECT_THAT(plans[0].Error, HasSubstr("a.fcs.tmp: something already stands at that name"));
  // A copy is not held back by a leftover beside its source, but by a file at its destination.
  plans = {Plan(path, {{"CD3", ""}, {"FL2", ""}})};
  const std::string out = (dir_.Path() / "out").string();
  CheckPlans(plans, out);
  EXPECT_THAT(plans[0].Error, IsEmpty());
  fs::create_directory(out);
  dir_.Write("out/a.fcs", "a file of the user's");
  CheckPlans(plans, out);
  EXPECT_EQ(plans[0].Error, AlreadyStandsText((fs::path(out) / "a.fcs").string()));
  EXPECT_EQ(ReadFileBytes(path), before);
}

// An FCS 2.0 file whose DATA ends at the largest offset its HEADER holds, right after the
// TEXT: a TEXT that grows would push it past, which readers of 2.0 cannot follow. Sparse, so
// its 100 MB take a few blocks.
void WriteDataAtTheHeadersLimit(const std::string& path) {
  const std::string bytes =
      testsupport::MinimalDataset(2, 1).Version("FCS2.0").Data("ABCD").HeaderField(3, "99999999").Build();
  testsupport::WriteSparseFile(path, {{0, bytes}}, THeader::kLargestOffset + 1);
}

// An FCS 3.0 file whose TEXT ends a few bytes before the largest offset a HEADER holds: a
// longer TEXT would end past it.
void WriteTextAtTheHeadersLimit(const std::string& path) {
  const std::string data = "ABCD";
  const std::string built = testsupport::MinimalDataset(2, 1).Data(data).Build();
  const std::string text = built.substr(THeader::kLength, built.size() - THeader::kLength - data.size());
  const int64_t textStart = THeader::kLargestOffset - static_cast<int64_t>(text.size() + data.size()) - 4;
  const int64_t dataStart = textStart + static_cast<int64_t>(text.size());
  std::string header = "FCS3.0    ";
  for (const int64_t field : {textStart, dataStart - 1, dataStart, dataStart + 3, int64_t{0}, int64_t{0}}) {
    header += IntTo8ByteStr(field);
  }
  testsupport::WriteSparseFile(path, {{0, header}, {textStart, text + data}}, dataStart + 4);
}

// A file of these bytes at path.
std::function<void(const std::string& path)> Holding(const std::string& bytes) {
  return [bytes](const std::string& path) {
    testsupport::WriteSparseFile(path, {{0, bytes}}, static_cast<int64_t>(bytes.size()));
  };
}

// The dry run is the save itself, run without writing: whatever the run would refuse, it
// refuses in the run's own words, also what only the writer or the modification record
// find, and what holds the file elsewhere (another save, a folder that takes no file).
TEST_F(TCheckPlansTest, TheDryRunRefusesWhatTheRunRefusesInItsWords) {
  TProvenanceOptions provenance;
  provenance.Record = true;
  provenance.Modifier = "/lab/";
  const std::vector<TPanelParameter> longer = {{"P1-with-a-longer-name", ""}, {"P2", ""}};
  const struct {
    const char* Name;
    std::function<void(const std::string& path)> Make;  // writes the file at path
    bool Copy = false;                                   // saved as a copy under out/
    TProvenanceOptions Provenance;
    std::string Refusal;  // what the message says, among the rest
  } rows[] = {
      {"a modifier that begins with the delimiter",
       Holding(testsupport::MinimalDataset(2, 1).Version("FCS3.1").Data("ABCD").Build()), false, provenance,
       "The modifier name \"/lab/\" begins with \"/\", the delimiter of the file's TEXT"},
      {"FCS 2.0 DATA pushed past the HEADER's largest offset", WriteDataAtTheHeadersLimit, false, {},
       "past the largest offset a HEADER holds (99999999), and readers of FCS2.0 files take the offsets from the "
       "HEADER alone"},
      {"a TEXT that would end past the HEADER's largest offset", WriteTextAtTheHeadersLimit, false, {},
       "its TEXT segment would end at offset"},
      {"a dataset of the chain that cannot be read",
       Holding(testsupport::BuildChain({testsupport::MinimalDataset(2, 1).Data("ABCD"),
                                        testsupport::MinimalDataset(2, 1).Data("ABCD").HeaderField(1, "9999999 ")})),
       false, {}, "could not be read, and saving would drop it"},
      {"a file at the copy's destination", Holding(testsupport::MinimalDataset(2, 1).Data("ABCD").Build()), true, {},
       // The copy's path joined with this system's separator.
       (fs::path("out") / "a.fcs").string() + ": something already stands at that name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const fs::path folder = dir_.Path() / row.Name;
    fs::create_directories(folder / "out");
    const std::string path = (folder / "a.fcs").string();
    row.Make(path);
    if (row.Copy) Holding("a file of the user's")((folder / "out" / "a.fcs").string());
    const std::string out = row.Copy ? (folder / "out").string() : "";
    std::vector<TFilePlan> plans = {Plan(path, longer)};
    ASSERT_THAT(plans[0].Error, IsEmpty());
    const int64_t size = static_cast<int64_t>(fs::file_size(path));

    std::vector<TFilePlan> checked = plans;
    CheckPlans(checked, out, row.Provenance);
    TApplyOptions options;
    options.OutFolder = out;
    options.Provenance = row.Provenance;
    const std::vector<TFileResult> results = ApplyPlan(plans, options);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].Outcome, TFileOutcome::Failed);
    EXPECT_THAT(results[0].Message, HasSubstr(row.Refusal));
    EXPECT_EQ(checked[0].Error, results[0].Message);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), size);
    EXPECT_EQ(TFCStream(path).DataSets[0]->GetParShortName(0), "P1");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
}

// Refusals that come from outside the file: another save holding it, a folder that takes
// no new file. The dry run finds them as the run does, and writes nothing.
TEST_F(TCheckPlansTest, TheDryRunFindsWhatHoldsTheFileAsTheRunDoes) {
  const std::string source = testsupport::MinimalDataset(2, 1).Data("ABCD").Build();
  const std::vector<TPanelParameter> renamed = {{"CD3", ""}, {"P2", ""}};
  {
    const std::string path = dir_.Write("held.fcs", source);
    std::vector<TFilePlan> plans = {Plan(path, renamed)};
    const TFileLock otherSave(path);
    std::vector<TFilePlan> checked = plans;
    CheckPlans(checked);
    EXPECT_EQ(checked[0].Error, "Cannot save " + fs::canonical(path).string() +
                                    ": another save of this file is running; save again when it has finished");
    EXPECT_EQ(ApplyPlan(plans, {})[0].Message, checked[0].Error);
  }
  fs::create_directory(dir_.Path() / "locked");
  const std::string path = dir_.Write("locked/a.fcs", source);
  std::vector<TFilePlan> plans = {Plan(path, renamed)};
  const testsupport::TLockedFolder locked(dir_.Path() / "locked");
  if (!locked.Locked()) GTEST_SKIP() << "no way to lock a folder for this user";
  std::vector<TFilePlan> checked = plans;
  CheckPlans(checked);
  EXPECT_EQ(checked[0].Error, "Cannot create " + fs::canonical(path).string() + ".tmp: " + locked.Reason());
  EXPECT_EQ(ApplyPlan(plans, {})[0].Message, checked[0].Error);
  EXPECT_EQ(ReadFileBytes(path), source);
}

// Read-only files are left alone by apply, so the dry run says so before the run.
TEST_F(TCheckPlansTest, AReadOnlyFileIsReportedWhenSavingInPlace) {
  const std::string path = dir_.Write("a.fcs", testsupport::NamedDataset({{"FL1", ""}}, 1).Build());
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
  std::vector<TFilePlan> plans = {Plan(path, {{"CD3", ""}})};
  CheckPlans(plans);
  EXPECT_EQ(plans[0].Error, "Cannot save " + path + ": it is read-only");
}

// Files that cannot be read are listed as failed wherever they are found, a save's
// temporary files are no experiment files, and a file reached twice is one file. POSIX's
// alone: permission bits, a FIFO, and an ordinary user to find them.
#ifndef _WIN32
TEST(FindFcsFilesTest, ListsWhatCannotBeReadOnceAndPassesOverTemporaryFiles) {
  TTempDir dir;
  const std::string fcs = testsupport::NamedDataset({{"FSC", ""}}, 1).Build();
  const std::string a = dir.Write("a.fcs", fcs);
  dir.Write("a.fcs.tmp", fcs);
  const std::string locked = dir.Write("locked.fcs", fcs);
  testsupport::OpenToEveryUser(dir.Path());
  ::chmod(locked.c_str(), 0);
  fs::create_symlink(a, dir.Path() / "link.fcs");
  ::mkfifo((dir.Path() / "pipe.fcs").c_str(), 0600);

  const std::vector<TFoundFile> found = FindFcsFiles({dir.Path().string(), a});
  std::vector<std::string> paths;
  for (const TFoundFile& file : found) paths.push_back(file.Path);
  EXPECT_THAT(paths, ElementsAre(a, locked));
  EXPECT_THAT(found[0].AlsoAt, ElementsAre((dir.Path() / "link.fcs").string(), a));
  EXPECT_EQ(ReadPanelFile(found[0]).Leftover, fs::canonical(a).string() + ".tmp");

  // A FIFO named directly is read as a file that is no FCS file, without waiting for a writer.
  const TPanelFile pipe = ReadPanelFile({(dir.Path() / "pipe.fcs").string(), "pipe.fcs", {}, {}});
  EXPECT_TRUE(pipe.Failed());

  // Root reads a file whatever its mode: the search an ordinary user makes finds it unreadable.
  enum : int { kListed = 0, kNotListed = 1, kNotFailed = 2 };
  const int asUser = testsupport::RunAsOrdinaryUser(dir.Path(), [&] {
    const std::vector<TFoundFile> seen = FindFcsFiles({dir.Path().string()});
    const auto hit = std::find_if(seen.begin(), seen.end(), [&](const TFoundFile& file) { return file.Path == locked; });
    if (hit == seen.end()) return int{kNotListed};
    return hit->Error.starts_with("Cannot open " + locked + ": ") ? int{kListed} : int{kNotFailed};
  });
  if (asUser == testsupport::kCannotReachFolder) GTEST_SKIP() << testsupport::NoOrdinaryUserMessage(dir.Path());
  EXPECT_EQ(asUser, kListed) << "1: not listed, 2: listed without its error, 99: root could not become nobody";
}
#endif

}  // namespace
