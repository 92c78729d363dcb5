// The journal folder lists each run whose journal lies elsewhere, by a link or, where the
// system gives no link that leads to the journal (Windows, Wine), by a record of its path;
// undo --last then finds the newest run not yet undone either way. It may lie in a user
// folder whose name is beyond ASCII (a user called "Zoé" on Windows has one under
// C:\Users): found there, made there, its journals written, listed, recorded and retired
// there, and the paths told back as the same UTF-8.
#include "batch/journal/journalfolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "batch/journal/journal.h"
#include "batch/text/errors.h"
#include "fcs/os/utf8path.h"
#include "tests/support/faultsystem.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/platformpath.h"
#include "tests/support/userfolders.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ThrowsMessage;
using testsupport::TTempDir;

constexpr int64_t kMonday = 1798416000;  // 2026-12-28 00:00:00 UTC

// A system that refuses every symbolic link, as Windows does a user without the privilege.
class TNoLinkSystem : public TForwardingSystem {
public:
  explicit TNoLinkSystem(TSystem& inner) : TForwardingSystem(inner) {}
  std::error_code MakeSymbolicLink(const std::string&, const std::string&) override {
    return std::make_error_code(std::errc::operation_not_permitted);
  }
};

// A system that says it made a link and makes nothing, as Wine does.
class TPretendedLinkSystem : public TForwardingSystem {
public:
  explicit TPretendedLinkSystem(TSystem& inner) : TForwardingSystem(inner) {}
  std::error_code MakeSymbolicLink(const std::string&, const std::string&) override { return {}; }
};

// The names in folder, in order.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class TJournalFolderTest : public testing::Test {
protected:
  // A journal beside its mapping, outside the journal folder.
  std::string Journal(const std::string& name) const {
    fs::create_directories(dir_.Path() / "exp");
    return dir_.Write("exp/" + name, "journal\n");
  }
  std::string Folder() const { return (dir_.Path() / "journals").string(); }
  static std::string Resolved(const std::string& path) { return fs::canonical(path).string(); }

  TTempDir dir_;
};

// Three runs, two of them in the same second, are found newest first, each once, whatever
// lists them; where no link can be had, records of their paths do, and nothing else is left.
TEST_F(TJournalFolderTest, EachRunIsFoundNewestFirstOnceWhateverListsIt) {
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TSystem>(TSystem&)> System;
    bool ByLink;
  };
#ifdef _WIN32
  constexpr bool kThisSystemLinks = false;
#else
  constexpr bool kThisSystemLinks = true;
#endif
  const std::vector<TCase> cases = {
      {"ThisSystem", [](TSystem& inner) { return std::make_unique<TForwardingSystem>(inner); }, kThisSystemLinks},
      {"LinkRefused", [](TSystem& inner) { return std::make_unique<TNoLinkSystem>(inner); }, false},
      {"LinkLeadsNowhere", [](TSystem& inner) { return std::make_unique<TPretendedLinkSystem>(inner); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    fs::create_directories(dir.Path() / "exp");
    const std::string folder = (dir.Path() / "journals").string();
    const std::string first = dir.Write("exp/a.journal-1.csv", "journal\n");
    const std::string second = dir.Write("exp/b.journal-2.csv", "journal\n");
    const std::string third = dir.Write("exp/c.journal-3.csv", "journal\n");
    testsupport::TFaultSystem calls;
    const std::unique_ptr<TSystem> system = c.System(calls);
    RecordJournal(folder, first, kMonday, *system);
    RecordJournal(folder, second, kMonday + 60, *system);
    RecordJournal(folder, third, kMonday + 60, *system);
    const std::string suffix = c.ByLink ? ".csv" : ".path.txt";
    EXPECT_THAT(Names(folder), ElementsAre("run.journal-20261228-000000" + suffix,
                                           "run.journal-20261228-000100-2" + suffix,
                                           "run.journal-20261228-000100" + suffix));
    if (c.ByLink) {
      EXPECT_TRUE(fs::is_symlink(fs::path(folder) / "run.journal-20261228-000000.csv"));
    }
    for (const std::string& journal : {third, second, first}) {
      ASSERT_EQ(NewestJournal(folder, *system), Resolved(journal));
      RetireJournal(folder, journal, *system);
    }
    EXPECT_EQ(NewestJournal(folder, *system), "");
    const std::string undone = c.ByLink ? ".undone.csv" : ".undone.path.txt";
    EXPECT_THAT(Names(folder), ElementsAre("run.journal-20261228-000000" + undone,
                                           "run.journal-20261228-000100-2" + undone,
                                           "run.journal-20261228-000100" + undone));
  }
}

// A folder an older build shares lists runs by links, which a newer run on a system without
// links may follow with records: the newest of them all is found first.
TEST_F(TJournalFolderTest, LinksAnOlderBuildMadeAndRecordsAreReadInOneOrder) {
  if (!testsupport::CanMakeSymbolicLinks(dir_.Path())) {
    GTEST_SKIP() << testsupport::NoSymbolicLinksMessage("an older build listed its journals by links");
  }
  const std::string oldest = Journal("a.journal-1.csv");
  const std::string middle = Journal("b.journal-2.csv");
  const std::string newest = Journal("c.journal-3.csv");
  fs::create_directories(Folder());
  fs::create_symlink(oldest, fs::path(Folder()) / "run.journal-20261228-000000.csv");
  TNoLinkSystem noLinks(DefaultSystem());
  RecordJournal(Folder(), middle, kMonday + 60, noLinks);
  fs::create_symlink(newest, fs::path(Folder()) / "run.journal-20261228-000200.csv");
  for (const std::string& journal : {newest, middle, oldest}) {
    ASSERT_EQ(NewestJournal(Folder()), Resolved(journal));
    RetireJournal(Folder(), journal);
  }
  EXPECT_EQ(NewestJournal(Folder()), "");
}

// A record names a journal that was moved or deleted since: passed over, as a link that
// leads nowhere is. The name of a link or journal already there is never taken by a record.
TEST_F(TJournalFolderTest, ARecordOfAJournalGoneIsPassedOverAndNoNameIsTakenTwice) {
  TNoLinkSystem noLinks(DefaultSystem());
  const std::string kept = Journal("a.journal-1.csv");
  const std::string gone = Journal("b.journal-2.csv");
  fs::create_directories(Folder());
  // A run of the folder's own at the same second: its journal lies there.
  std::ofstream(fs::path(Folder()) / "run.journal-20261228-000100.csv") << "journal\n";
  RecordJournal(Folder(), kept, kMonday, noLinks);
  RecordJournal(Folder(), gone, kMonday + 60, noLinks);
  EXPECT_THAT(Names(Folder()), ElementsAre("run.journal-20261228-000000.path.txt", "run.journal-20261228-000100-2.path.txt",
                                           "run.journal-20261228-000100.csv"));
  fs::remove(gone);
  EXPECT_EQ(NewestJournal(Folder()), Resolved((fs::path(Folder()) / "run.journal-20261228-000100.csv").string()));
}

// A record is written whole in one step, so one that holds anything but a journal's
// absolute path on one line was made by hand or damaged: refused, saying which file.
TEST_F(TJournalFolderTest, ARecordThatNamesNoJournalIsRefusedWithWhichFile) {
  const std::string journal = Journal("a.journal-1.csv");
  struct TCase {
    const char* Name;
    std::string Text;
  };
  const std::vector<TCase> cases = {
      {"Empty", ""},
      {"OnlyALineBreak", "\n"},
      {"Relative", "exp/a.journal-1.csv\n"},
      {"TwoLines", journal + "\n" + journal + "\n"},
  };
  fs::create_directories(Folder());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string record = (fs::path(Folder()) / "run.journal-20261228-000000.path.txt").string();
    std::ofstream(record, std::ios::binary) << c.Text;
    EXPECT_THAT([&] { (void)NewestJournal(Folder()); },
                ThrowsMessage<EBatchError>("Cannot read the journal record " + record +
                                           ": it should hold one line, the absolute path of a journal"));
  }
  const std::string record = (fs::path(Folder()) / "run.journal-20261228-000000.path.txt").string();
  std::ofstream(record, std::ios::binary) << journal << "\r\n";
  EXPECT_EQ(NewestJournal(Folder()), Resolved(journal)) << "a line break a text editor wrote is taken";
}

// Every call of a record's writing fails in turn, once and for good: the journal is then
// listed or not, never by half a record, and no temporary file is left behind.
TEST_F(TJournalFolderTest, ARecordIsWrittenWholeOrNotAtAllWhicheverCallFails) {
  const std::string journal = Journal("a.journal-1.csv");
  for (const bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent" : "transient");
    testsupport::SweepFaults(std::errc::io_error, persistent, [&](testsupport::TFaultSystem& system, size_t callNumber) {
      SCOPED_TRACE("call " + std::to_string(callNumber));
      fs::remove_all(Folder());
      TNoLinkSystem noLinks(system);
      bool recorded = true;
      try {
        RecordJournal(Folder(), journal, kMonday, noLinks);
      } catch (const EBatchError&) {
        recorded = false;
      }
      const std::string record = (fs::path(Folder()) / "run.journal-20261228-000000.path.txt").string();
      const std::string newest = fs::exists(Folder()) ? NewestJournal(Folder()) : "";
      // Only the folder's flush failed: the record stands, though a crash could lose it.
      const bool onlyNotDurable = !recorded && !system.FailedCalls().empty() &&
                                  system.FailedCalls().front().Name == "FlushFolder" && fs::exists(record);
      EXPECT_EQ(newest, recorded || onlyNotDurable ? Resolved(journal) : "");
      if (!testsupport::FailedToRemove(system, record + ".tmp")) {
        EXPECT_FALSE(fs::exists(record + ".tmp"));
      }
    });
  }
}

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

TEST_F(TJournalFolderTest, LivesInAUserFolderBeyondAsciiAndItsJournalsAreFoundThere) {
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
TEST_F(TJournalFolderTest, AJournalBesideASheetBeyondAsciiIsNamedAfterIt) {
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

// A journal beside a sheet in a folder beyond ASCII, recorded in a journal folder beyond
// ASCII by a link or by a record of its path: the record holds the path as the same UTF-8,
// and undo --last finds the journal and retires its record by those names.
TEST_F(TJournalFolderTest, AJournalBeyondAsciiIsRecordedAndFoundByItsOwnName) {
  const fs::path study = dir_.Path() / PathFromUtf8(kUserName);
  ASSERT_TRUE(fs::create_directory(study));
  const std::string folder = Utf8FromPath(study / PathFromUtf8("Journale \xC3\xA9"));
  TNoLinkSystem noLinks(DefaultSystem());
  const std::string first = WriteJournal(Utf8FromPath(study / PathFromUtf8("Blatt \xC3\xA9.journal-1.csv")));
  const std::string second = WriteJournal(Utf8FromPath(study / PathFromUtf8("Blatt \xC3\xA9.journal-2.csv")));
  RecordJournal(folder, first, kFirstRun);
  RecordJournal(folder, second, kSecondRun, noLinks);

  {
    // Closed again before the record is retired: Windows renames no file held open.
    std::ifstream in(PathFromUtf8(folder) / "run.journal-20260101-000100.path.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, Utf8FromPath(fs::absolute(PathFromUtf8(second))) + "\n");
  }
  for (const std::string& journal : {second, first}) {
    const std::string newest = NewestJournal(folder);
    EXPECT_THAT(newest, testing::HasSubstr(kUserName));
    ASSERT_TRUE(fs::equivalent(PathFromUtf8(newest), PathFromUtf8(journal))) << newest;
    RetireJournal(folder, newest);
  }
  EXPECT_TRUE(fs::exists(PathFromUtf8(folder) / "run.journal-20260101-000100.undone.path.txt"));
  EXPECT_EQ(NewestJournal(folder), "");
}

}  // namespace
