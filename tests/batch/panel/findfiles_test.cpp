// The search for an experiment's files in folders named beyond ASCII: listed, opened and told
// back as the same UTF-8 names, with "/" between the folders below the one searched.
#include "batch/panel/findfiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fcs/model/fcstream.h"
#include "fcs/os/utf8path.h"
#include "tests/support/fcsbuilder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TTempDir;

// "Messung é 測定", "Röhre 1" and "Zelle été.fcs", in UTF-8.
const std::string kStudy = "Messung \xC3\xA9 \xE6\xB8\xAC\xE5\xAE\x9A";
const std::string kTube = "R\xC3\xB6hre 1";
const std::string kFile = "Zelle \xC3\xA9t\xC3\xA9.fcs";

TEST(FindFcsFilesTest, FoldersAndFilesBeyondAsciiAreFoundUnderTheirOwnNames) {
  TTempDir dir;
  const fs::path study = dir.Path() / PathFromUtf8(kStudy);
  ASSERT_TRUE(fs::create_directories(study / PathFromUtf8(kTube)));
  const std::string fcs = testsupport::NamedDataset({{"FSC-A", ""}}, 1).Build();
  const std::string inTube = dir.Write(kStudy + "/" + kTube + "/" + kFile, fcs);
  const std::string beside = dir.Write(kStudy + "/" + kFile, fcs);
  dir.Write(kStudy + "/" + kFile + ".tmp", fcs);
  dir.Write(kStudy + "/notes \xC3\xA9.txt", "no FCS file");

  const std::string root = Utf8FromPath(study);
  const std::vector<TFoundFile> found = FindFcsFiles({root, beside});
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].Relative, kTube + "/" + kFile);
  EXPECT_EQ(found[1].Relative, kFile);
  EXPECT_THAT(found[1].AlsoAt, testing::ElementsAre(beside));
  // The folder as given, joined with the names below it by the system's own separator.
  EXPECT_EQ(found[0].Path, Utf8FromPath(study / PathFromUtf8(kTube) / PathFromUtf8(kFile)));
  for (const TFoundFile& file : found) {
    SCOPED_TRACE(file.Relative);
    EXPECT_EQ(file.Error, "");
    const TFCStream stream(file.Path);
    EXPECT_FALSE(stream.Failed);
    EXPECT_TRUE(fs::equivalent(PathFromUtf8(file.Path), PathFromUtf8(file.Relative == kFile ? beside : inTube)));
  }
}

}  // namespace
