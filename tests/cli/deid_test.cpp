// tolvink-cli scan and deidentify, run as a lab sharing a study would: scan, de-identify
// into a new folder, and show that nothing identifying is left there and the events are
// untouched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/clirun.h"
#include "tests/support/deidstudy.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/jsonread.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testsupport::RunCli;

class TCliDeidTest : public testing::Test {
protected:
  void SetUp() override { study_ = testsupport::WriteDeidStudy(dir_.Path().string()); }

  std::string In(const std::string& name) const { return (dir_.Path() / name).string(); }

  // Every planted value any byte of any file under folder holds, with the file.
  std::vector<std::string> PlantedUnder(const std::string& folder) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string bytes = testsupport::ReadFileBytes(entry.path().string());
      for (const std::string& value : study_.Planted) {
        if (bytes.find(value) != std::string::npos) found.push_back(entry.path().filename().string() + ": " + value);
      }
    }
    return found;
  }

  testsupport::TTempDir dir_;
  testsupport::TDeidStudy study_;
};

TEST_F(TCliDeidTest, ScanFlagsThePlantedValuesWithoutPrintingThem) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> arguments = {"scan", study_.Folder, "--workspace", study_.Workspace};
    if (json) arguments.push_back("--json");
    const auto result = RunCli(arguments);
    EXPECT_EQ(result.ExitStatus, 1) << result.Err;
    EXPECT_THAT(result.Out, HasSubstr("PATIENT ID"));
    EXPECT_THAT(result.Out, HasSubstr("supplemental TEXT keyword SAMPLE ID"));
    // The user's own paths are named as given; nothing else may hold a planted value. On
    // Windows a path may be printed with either separator, escaped or not.
    const auto slashed = [](std::string text) {
      for (size_t at = text.find("\\\\"); at != std::string::npos; at = text.find("\\\\", at)) text.replace(at, 2, "/");
      std::replace(text.begin(), text.end(), '\\', '/');
      return text;
    };
    std::string printed = slashed(result.Out + result.Err);
    for (const std::string& file : study_.Files) {
      const std::string path = slashed(file);
      for (size_t at = printed.find(path); at != std::string::npos; at = printed.find(path)) printed.erase(at, path.size());
    }
    for (const std::string& value : study_.Planted) EXPECT_THAT(printed, Not(HasSubstr(value)));
    if (json) {
      EXPECT_THAT(result.Out, HasSubstr("\"format\": \"tolvink-scan\""));
      EXPECT_THAT(result.Out, HasSubstr("\"version\": 1"));
    }
  }
}

TEST_F(TCliDeidTest, AStudyDeidentifiedHoldsNoPlantedValueAndItsEventsAreUntouched) {
  const std::string out = In("shared");
  const std::string key = In("key.csv");
  const auto run = RunCli({"deidentify", study_.Folder, "--workspace", study_.Workspace, "--out", out,
                           "--rename-files", "--key", key});
  ASSERT_EQ(run.ExitStatus, 0) << run.Out << run.Err;
  for (const std::string& value : study_.Planted) EXPECT_THAT(run.Out + run.Err, Not(HasSubstr(value)));

  EXPECT_EQ(PlantedUnder(out), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(fs::path(out) / "sample-0001.fcs"));
  EXPECT_TRUE(fs::exists(fs::path(out) / "sample-0002.fcs"));
  const std::string workspace = testsupport::ReadFileBytes((fs::path(out) / "workspace-01.wsp").string());
  EXPECT_THAT(workspace, HasSubstr("uri=\"sample-0001.fcs\""));
  EXPECT_THAT(workspace, HasSubstr("name=\"sample-0002.fcs\""));

  // The key alone maps the pseudonyms back, and only its owner may read it.
  EXPECT_THAT(testsupport::ReadFileBytes(key), HasSubstr("PATIENT-4711"));
#ifndef _WIN32
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

  // Afterwards: nothing is flagged in the output, and its events are the originals'.
  const auto rescan = RunCli({"scan", out, "--workspace", (fs::path(out) / "workspace-01.wsp").string()});
  EXPECT_EQ(rescan.ExitStatus, 0) << rescan.Out << rescan.Err;
  const std::string originals = In("originals.csv");
  ASSERT_EQ(RunCli({"fingerprint", study_.Folder, "--csv", originals}).ExitStatus, 0);
  const auto verify = RunCli({"verify", out, "--manifest", originals});
  EXPECT_EQ(verify.ExitStatus, 0) << verify.Out << verify.Err;
  EXPECT_TRUE(fs::exists(fs::path(out) / "manifest.csv"));
  EXPECT_TRUE(fs::exists(fs::path(out) / "report.txt"));
}

TEST_F(TCliDeidTest, ARunThatCannotCleanEverythingWritesNothing) {
  struct TCase {
    std::string Name;
    std::vector<std::string> Extra;
    std::string Said;
  };
  const std::vector<TCase> cases = {
      // The planted file's name holds the patient's id.
      {"names kept", {}, "--rename-files"},
      // The key must never be shared with the copies.
      {"key inside", {"--rename-files", "--key", In("out/key.csv")}, "key"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = In("out");
    std::vector<std::string> arguments = {"deidentify", study_.Folder, "--workspace", study_.Workspace, "--out", out};
    arguments.insert(arguments.end(), c.Extra.begin(), c.Extra.end());
    const auto result = RunCli(arguments);
    EXPECT_EQ(result.ExitStatus, 1) << result.Out << result.Err;
    EXPECT_THAT(result.Err, HasSubstr(c.Said));
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
  }
}

TEST_F(TCliDeidTest, WrongUsageExitsTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"deidentify", study_.Folder},                                  // no --out
      {"deidentify", "--out", In("out")},                             // no PATH
      {"scan"},                                                       // no PATH
      {"scan", study_.Folder, "--profile", In("no-such-profile.txt")},  // a profile that is not there
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_EQ(RunCli(arguments).ExitStatus, 2);
  }
}

}  // namespace
