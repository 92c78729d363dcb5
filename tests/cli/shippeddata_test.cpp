// The program finds the data files it ships (the workspace reference places, the vocabulary,
// the profiles) beside itself however its folder is named: a copy installed in a folder
// beyond ASCII, as under a user's own folder on Windows, reads them and names that folder
// rightly when they are missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fcs/os/utf8path.h"
#include "tests/support/clirun.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/workspacebuilder.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::TTempDir;

// "Programme é 測定", in UTF-8.
const std::string kInstallName = "Programme \xC3\xA9 \xE6\xB8\xAC\xE5\xAE\x9A";

// The built program copied into folder as an installation lays it out, with its data files
// or without; the copy's path.
std::string Install(const fs::path& folder, bool withData) {
  const fs::path built = PathFromUtf8(testsupport::CliPath());
#ifdef _WIN32
  // The zip's layout: the data folders and libcsv's DLL beside tolvink-cli.exe.
  const fs::path program = folder / built.filename();
  const fs::path data = folder;
  const fs::path shipped = built.parent_path();
  fs::create_directories(folder);
  fs::copy_file(shipped / "libcsv-3.dll", folder / "libcsv-3.dll");
#else
  // <prefix>/bin/tolvink-cli and <prefix>/share/tolvink, which the build tree has too.
  const fs::path program = folder / "bin" / built.filename();
  const fs::path data = folder / "share" / "tolvink";
  const fs::path shipped = built.parent_path().parent_path() / "share" / "tolvink";
  fs::create_directories(program.parent_path());
#endif
  fs::copy_file(built, program);
  if (withData) {
    for (const char* kind : {"vocabulary", "workspace", "profiles"}) {
      fs::create_directories(data / kind);
      fs::copy(shipped / kind, data / kind, fs::copy_options::recursive);
    }
  }
  return Utf8FromPath(program);
}

TEST(TCliShippedDataTest, AProgramInAFolderBeyondAsciiFindsItsDataFilesBesideIt) {
  TTempDir study;
  fs::create_directory(study.Path() / "exp");
  study.Write("exp/a.fcs", testsupport::ExperimentFcs("a.fcs", 4));
  study.Write("exp/b.fcs", testsupport::ExperimentFcs("b.fcs", 5));
  study.Write("exp.wsp", testsupport::ExperimentWorkspace());
  TTempDir installs;
  const struct {
    const char* Name;
    bool WithData;
  } cases[] = {{"Installed", true}, {"DataMissing", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path folder = installs.Path() / c.Name / PathFromUtf8(kInstallName);
    const std::string program = Install(folder, c.WithData);
    const auto run = testsupport::RunCliCopy(program, {"workspace", "exp.wsp"}, {.WorkingFolder = study.Path()});
    if (c.WithData) {
      EXPECT_EQ(run.ExitStatus, 0) << run.Err;
      EXPECT_THAT(run.Out, StartsWith("exp.wsp: a workspace with 2 samples"));
    } else {
      EXPECT_EQ(run.ExitStatus, 1);
      // The folder is named as it is spelt, not as its bytes read in a code page.
      EXPECT_THAT(run.Err, HasSubstr(kInstallName));
      EXPECT_THAT(run.Err, HasSubstr("reinstall Tolvink"));
    }
  }
}

}  // namespace
