// tolvink-cli deidentify stopped by Ctrl-C, and a file it cannot copy: the exit statuses
// and what is left under --out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/clirun.h"
#include "tests/support/deidstudy.h"
#include "tests/support/fcsbuilder.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Ctrl-C after the first copy: 130, and neither the copies, the folder the run made nor
// the key file are left.
TEST(TCliDeidentifyTest, CtrlCBetweenFilesExitsWith130AndLeavesNothing) {
  const testsupport::TTempDir dir;
  const testsupport::TDeidStudy study = testsupport::WriteDeidStudy(dir.Path().string());
  const std::string out = (dir.Path() / "shared" / "deep").string();
  const std::string key = (dir.Path() / "key.csv").string();
  TCliSettings settings;
  settings.InterruptAfterFiles = 1;
  const auto stopped = testsupport::RunCliInProcess(
      {"deidentify", study.Folder, "--workspace", study.Workspace, "--out", out, "--rename-files", "--key", key}, settings);
  EXPECT_EQ(stopped.ExitStatus, 130) << stopped.Out << stopped.Err;
  EXPECT_THAT(stopped.Err, HasSubstr("Stopped; what was written under " + out + " is removed"));
  EXPECT_FALSE(fs::exists(dir.Path() / "shared"));
  EXPECT_FALSE(fs::exists(key));
}

// A file that cannot be read stops the plan: 1, nothing written, the reason on its own line.
TEST(TCliDeidentifyTest, AFileThatCannotBeReadStopsTheRunBeforeAnythingIsWritten) {
  const testsupport::TTempDir dir;
  fs::create_directories(dir.Path() / "in");
  dir.Write("in/a.fcs", testsupport::MinimalDataset(1, 1).Data("zz").Build());
  const std::string bad = dir.Write("in/b.fcs", "FCS3.0 but no more");
  const std::string out = (dir.Path() / "out").string();
  const auto result = testsupport::RunCli({"deidentify", (dir.Path() / "in").string(), "--out", out});
  EXPECT_EQ(result.ExitStatus, 1) << result.Out << result.Err;
  EXPECT_THAT(result.Err, HasSubstr(bad + ": "));
  EXPECT_THAT(result.Err, HasSubstr("Nothing was written"));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(result.Out, "");
}

}  // namespace
