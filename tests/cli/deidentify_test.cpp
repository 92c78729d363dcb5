// tolvink-cli deidentify stopped by Ctrl-C, and a file it cannot copy: the exit statuses
// and what is left under --out. The runs start in a test folder and name their files
// relative to it, so that what they print reads the same on every system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fcs/fcs.h"
#include "fcs/os/utf8path.h"
#include "tests/support/clifolder.h"
#include "tests/support/clirun.h"
#include "tests/support/deidstudy.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/platformpath.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Ctrl-C after the first copy: 130, and neither the copies, the folder the run made nor
// the key file are left.
TEST(TCliDeidentifyTest, CtrlCBetweenFilesExitsWith130AndLeavesNothing) {
  const testsupport::TCliFolder dir;
  const testsupport::TDeidStudy study = testsupport::WriteDeidStudy(dir.Path().string());
  TCliSettings settings;
  settings.InterruptAfterFiles = 1;
  const auto stopped = dir.RunInProcess({"deidentify", study.Folder, "--workspace", study.Workspace, "--out",
                                         "shared/deep", "--rename-files", "--key", "key.csv"},
                                        settings);
  EXPECT_EQ(stopped.ExitStatus, 130) << stopped.Out << stopped.Err;
  EXPECT_THAT(stopped.Err, HasSubstr("Stopped; what was written under shared/deep is removed"));
  EXPECT_FALSE(fs::exists(dir.At("shared")));
  EXPECT_FALSE(fs::exists(dir.At("key.csv")));
}

// A file that cannot be read stops the plan: 1, nothing written, the reason on its own line.
TEST(TCliDeidentifyTest, AFileThatCannotBeReadStopsTheRunBeforeAnythingIsWritten) {
  const testsupport::TCliFolder dir;
  dir.MakeFolder("in");
  dir.Write("in/a.fcs", testsupport::MinimalDataset(1, 1).Data("zz").Build());
  const std::string bad = dir.Write("in/b.fcs", "FCS3.0 but no more");
  const auto result = dir.Run({"deidentify", "in", "--out", "out"});
  EXPECT_EQ(result.ExitStatus, 1) << result.Out << result.Err;
  // Named as a file found in a folder is: the folder as given, the system's own separator.
  EXPECT_THAT(result.Err, HasSubstr(testsupport::PrintedPath(testsupport::SystemSeparators(bad)) + ": "));
  EXPECT_THAT(result.Err, HasSubstr("Nothing was written"));
  EXPECT_FALSE(fs::exists(dir.At("out")));
  EXPECT_EQ(result.Out, "");
}

// Folders and files named beyond ASCII, given and told back as spelt, on Windows too: the
// copies under their own names below --out, named so in the output, the manifest and the
// key file.
TEST(TCliDeidentifyTest, NamesBeyondAsciiAreCopiedAndToldAsSpelt) {
  const testsupport::TCliFolder dir;
  // "Messung é 測定", "Röhre 1", "Zelle été.fcs", "Ausgabe é" and "Schlüssel.csv", in UTF-8.
  const std::string study = "Messung \xC3\xA9 \xE6\xB8\xAC\xE5\xAE\x9A";
  const std::string below = "R\xC3\xB6hre 1/Zelle \xC3\xA9t\xC3\xA9.fcs";
  const std::string out = "Ausgabe \xC3\xA9";
  const std::string key = "Schl\xC3\xBCssel.csv";
  fs::create_directories(dir.Path() / PathFromUtf8(study + "/R\xC3\xB6hre 1"));
  dir.Write(study + "/" + below, testsupport::MinimalDataset(1, 1).Data("zz").Key("$OP", "Dr Who").Build());

  const auto result = dir.Run({"deidentify", study, "--out", out, "--key", key});
  EXPECT_EQ(result.ExitStatus, 0) << result.Out << result.Err;
  EXPECT_THAT(result.Out, HasSubstr(below + ": "));
  const std::string copy = Utf8FromPath(dir.Path() / PathFromUtf8(out + "/" + below));
  ASSERT_TRUE(fs::exists(PathFromUtf8(copy)));
  EXPECT_EQ(TFCStream(copy).DataSets[0]->Text->KeyIndex("$OP"), -1);
  EXPECT_THAT(testsupport::ReadFileBytes(Utf8FromPath(dir.Path() / PathFromUtf8(out + "/manifest.csv"))),
              HasSubstr(below));
  EXPECT_THAT(testsupport::ReadFileBytes(Utf8FromPath(dir.Path() / PathFromUtf8(key))), HasSubstr("," + below + "\r\n"));
}

}  // namespace
