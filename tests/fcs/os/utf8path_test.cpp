// Paths made from UTF-8 text and told back as it: the names reach the system as the same
// characters (on Windows as UTF-16, never through the code page), and on Linux as the same
// bytes, whatever they are.
#include "fcs/os/utf8path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "fcs/os/system.h"
#include "tests/support/fcsbuilder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TTempDir;

// "Messung é 測定", in UTF-8.
const std::string kFolderName = "Messung \xC3\xA9 \xE6\xB8\xAC\xE5\xAE\x9A";
// "Zelle été.fcs".
const std::string kFileName = "Zelle \xC3\xA9t\xC3\xA9.fcs";

TEST(TUtf8PathTest, ANameBeyondAsciiIsMadeListedAndOpenedUnderItsOwnCharacters) {
  TTempDir dir;
  const fs::path folder = dir.Path() / PathFromUtf8(kFolderName);
  ASSERT_TRUE(fs::create_directory(folder));
  const std::string file = Utf8FromPath(folder / PathFromUtf8(kFileName));
  TSystem& system = DefaultSystem();
  const TSystemResult<TFileHandle> created = system.Open(file, TOpenMode::CreateExclusive);
  ASSERT_TRUE(created.Ok()) << created.Error.message();
  const std::string bytes = "FCS3.1";
  ASSERT_FALSE(system.WriteAt(created.Value, 0, std::as_bytes(std::span(bytes))));
  ASSERT_FALSE(system.Close(created.Value));

  std::vector<std::string> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path())) {
    folders.push_back(Utf8FromPath(entry.path().filename()));
  }
  EXPECT_THAT(folders, testing::ElementsAre(kFolderName));
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(PathFromUtf8(Utf8FromPath(folder)))) {
    files.push_back(Utf8FromPath(entry.path()));
  }
  EXPECT_THAT(files, testing::ElementsAre(file));
  EXPECT_EQ(testsupport::ReadFileBytes(files[0]), bytes);
#ifdef _WIN32
  EXPECT_EQ(folder.filename().native(), L"Messung \u00e9 \u6e2c\u5b9a");
#endif
}

TEST(TUtf8PathTest, TextComesBackAsItWentInWithTheSeparatorsAskedFor) {
  const std::string name = kFolderName + "/" + kFileName;
  const struct {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"Ascii", "data/a.fcs"},
      {"BeyondAscii", name},
      {"Empty", ""},
#ifndef _WIN32
      // A Linux name is bytes: one that is no UTF-8 is kept, not mended.
      {"NoUtf8", "Messung \xE9\xFF/a.fcs"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(GenericUtf8FromPath(PathFromUtf8(c.Text)), c.Text);
#ifdef _WIN32
    std::string native = c.Text;
    std::replace(native.begin(), native.end(), '/', '\\');
    EXPECT_EQ(Utf8FromPath(PathFromUtf8(c.Text).make_preferred()), native);
#else
    EXPECT_EQ(Utf8FromPath(PathFromUtf8(c.Text)), c.Text);
#endif
  }
  EXPECT_EQ(Utf8FromPath(PathFromUtf8(name).filename()), kFileName);
  EXPECT_EQ(Utf8FromPath(PathFromUtf8(name).parent_path()), kFolderName);
}

}  // namespace
