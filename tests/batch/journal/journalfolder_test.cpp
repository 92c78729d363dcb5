// The journal folder in a user folder whose name is beyond ASCII (a user called "Zoé" on
// Windows has one under C:\Users): found there, made there, its journals written, listed
// and retired there, and the paths told back as the same UTF-8.
#include "batch/journal/journalfolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "batch/journal/journal.h"
#include "fcs/os/utf8path.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/platformpath.h"
#include "tests/support/userfolders.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TTempDir;

// "Zoé 測定", in UTF-8.
const std::string kUserName = "Zo\xC3\xA9 \xE6\xB8\xAC\xE5\xAE\x9A";
constexpr int64_t kFirstRun = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr int64_t kSecondRun = kFirstRun + 60;

// A journal of one file, so that it is kept when its writer goes.
std::string WriteJournal(const std::string& path) {
  const TJournalEntry entry{testsupport::PlatformAbsolute("/data/a.fcs"),
                            {{std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c')}},
                            {},
                            0,
                            std::nullopt};
  const std::unique_ptr<TJournalWriter> writer = TJournalWriter::CreateUnique(path, kLayoutJournalVersion);
  writer->Add(entry);
  return writer->Path();
}

TEST(TJournalFolderTest, LivesInAUserFolderBeyondAsciiAndItsJournalsAreFoundThere) {
  TTempDir dir;
  const fs::path user = dir.Path() / PathFromUtf8(kUserName);
  ASSERT_TRUE(fs::create_directory(user));
  const testsupport::TUserFoldersAt at(Utf8FromPath(user));
  const fs::path expected = user / "Tolvink" / "journals";

  const std::string folder = JournalFolder();
  EXPECT_EQ(folder, Utf8FromPath(expected));
  ASSERT_FALSE(DefaultSystem().MakeFolders(folder));
  EXPECT_TRUE(fs::is_directory(expected));

  const std::string first = WriteJournal(JournalName(folder, "run", kFirstRun));
  const std::string second = WriteJournal(JournalName(folder, "run", kSecondRun));
  EXPECT_EQ(first, Utf8FromPath(expected / "run.journal-20260101-000000.csv"));
  EXPECT_EQ(second, Utf8FromPath(expected / "run.journal-20260101-000100.csv"));
  EXPECT_TRUE(LiesInFolder(second, folder));

  const std::string newest = NewestJournal(folder);
  EXPECT_THAT(newest, testing::HasSubstr(kUserName));
  EXPECT_TRUE(fs::equivalent(PathFromUtf8(newest), PathFromUtf8(second))) << newest;
  EXPECT_EQ(ReadJournal(newest).Entries.size(), 1U);
  RetireJournal(folder, newest);
  EXPECT_TRUE(fs::exists(expected / "run.journal-20260101-000100.undone.csv"));
  EXPECT_TRUE(fs::equivalent(PathFromUtf8(NewestJournal(folder)), PathFromUtf8(first)));
  RetireJournal(folder, NewestJournal(folder));
  EXPECT_EQ(NewestJournal(folder), "");
}

// A run of a sheet keeps its journal beside the sheet: a folder and a sheet named beyond
// ASCII give a journal of the same name, numbered when a second run takes the same second.
TEST(TJournalFolderTest, AJournalBesideASheetBeyondAsciiIsNamedAfterIt) {
  TTempDir dir;
  const fs::path study = dir.Path() / PathFromUtf8(kUserName);
  ASSERT_TRUE(fs::create_directory(study));
  // "Blatt é.csv".
  const std::string sheet = dir.Write(Utf8FromPath(PathFromUtf8(kUserName) / PathFromUtf8("Blatt \xC3\xA9.csv")), "");
  const std::string path = NewJournalPath("", sheet, "unused", kFirstRun);
  EXPECT_EQ(path, Utf8FromPath(study / PathFromUtf8("Blatt \xC3\xA9.journal-20260101-000000.csv")));
  EXPECT_EQ(WriteJournal(path), path);
  EXPECT_EQ(WriteJournal(path), Utf8FromPath(study / PathFromUtf8("Blatt \xC3\xA9.journal-20260101-000000-2.csv")));
  EXPECT_TRUE(fs::exists(study / PathFromUtf8("Blatt \xC3\xA9.journal-20260101-000000-2.csv")));
}

}  // namespace
