// Planning a rename: one rule for the window and the command line, every refusal of the
// save found before anything is written, and renames that touch the time channel told apart.
#include "batch/plan/plan.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "batch/plan/paneltable.h"
#include "fcs/fcs.h"
#include "tests/support/fcsbuilder.h"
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
  EXPECT_THAT(plans[0].Error, HasSubstr("a.fcs exists already; name another file"));
  EXPECT_EQ(ReadFileBytes(path), before);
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
// temporary files are no experiment files, and a file reached twice is one file.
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

}  // namespace
