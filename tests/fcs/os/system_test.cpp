// The system seam: the POSIX system reports the kinds callers branch on with the system's
// own reason, and the fault-injecting system fails exactly the calls it is told to and
// keeps an honest account of free space.
#include "fcs/os/system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fcs/base/errors.h"
#include "fcs/os/file.h"
#include "tests/support/faultsystem.h"
#include "tests/support/fcsbuilder.h"

namespace {

namespace fs = std::filesystem;
using testing::ThrowsMessage;
using testing::StrEq;
using testsupport::ReadFileBytes;
using testsupport::TFaultSystem;
using testsupport::TSystemCall;
using testsupport::TTempDir;

std::span<const std::byte> Bytes(const std::string& text) { return std::as_bytes(std::span(text)); }

// The kinds a save branches on, named the same way whatever the system says in words.
TEST(TPosixSystemTest, NamesTheKindsASaveBranchesOn) {
  TTempDir dir;
  TSystem& system = DefaultSystem();
  const std::string a = dir.Write("a", "first");
  const std::string b = dir.Write("b", "second");
  const std::string missing = (dir.Path() / "none").string();
  EXPECT_EQ(system.Open(a, TOpenMode::CreateExclusive).Error, std::errc::file_exists);
  EXPECT_EQ(system.Open(a, TOpenMode::CreateOwnerOnly).Error, std::errc::file_exists);
  EXPECT_EQ(system.RenameNoReplace(a, b), std::errc::file_exists);
  EXPECT_EQ(system.Link(a, b), std::errc::file_exists);
  EXPECT_EQ(system.InfoAt(missing, false).Error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(system.Remove(missing), std::errc::no_such_file_or_directory);
  // A folder goes only when empty: a run takes back the folders it made, never what a user
  // put in them since.
  const std::string folder = (dir.Path() / "made").string();
  ASSERT_FALSE(system.MakeFolders(folder + "/inner"));
  EXPECT_EQ(system.RemoveFolder(folder), std::errc::directory_not_empty);
  EXPECT_FALSE(system.RemoveFolder(folder + "/inner"));
  EXPECT_FALSE(system.RemoveFolder(folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(system.RemoveFolder(folder), std::errc::no_such_file_or_directory);
  EXPECT_EQ(SystemMessage("Cannot open", missing, system.Open(missing, TOpenMode::ReadNonBlocking).Error),
            "Cannot open " + missing + ": No such file or directory");

  const TSystemResult<TFileHandle> first = system.Open(a, TOpenMode::ReadNonBlocking);
  const TSystemResult<TFileHandle> second = system.Open(a, TOpenMode::ReadNonBlocking);
  ASSERT_TRUE(first.Ok() && second.Ok());
  EXPECT_FALSE(system.Lock(first.Value));
  EXPECT_EQ(system.Lock(second.Value), std::errc::operation_would_block);
  EXPECT_FALSE(system.Close(first.Value));
  EXPECT_FALSE(system.Close(second.Value));

#ifdef _WIN32
  // Windows has no exchange of two names in one step; callers take another way.
  EXPECT_EQ(system.Exchange(a, b), std::errc::function_not_supported);
#else
  ASSERT_FALSE(system.Exchange(a, b));
  EXPECT_EQ(ReadFileBytes(a), "second");
  EXPECT_EQ(ReadFileBytes(b), "first");
#endif
}

// Reads and writes of a range go whole, and a read past the end gives what there is.
TEST(TPosixSystemTest, ReadsAndWritesWholeRangesAtOffsets) {
  TTempDir dir;
  TSystem& system = DefaultSystem();
  const std::string path = (dir.Path() / "new").string();
  const TSystemResult<TFileHandle> created = system.Open(path, TOpenMode::CreateExclusive);
  ASSERT_TRUE(created.Ok());
  EXPECT_FALSE(system.WriteAt(created.Value, 4, Bytes("tail")));
  EXPECT_FALSE(system.WriteAt(created.Value, 0, Bytes("head")));
  EXPECT_FALSE(system.Close(created.Value));
  const TSystemResult<TFileHandle> opened = system.Open(path, TOpenMode::ReadNonBlocking);
  ASSERT_TRUE(opened.Ok());
  std::string read(16, '\0');
  const TSystemResult<int64_t> got = system.ReadAt(opened.Value, 2, std::as_writable_bytes(std::span(read)));
  EXPECT_EQ(got.Value, 6);
  EXPECT_EQ(read.substr(0, 6), "adtail");
  EXPECT_FALSE(system.Close(opened.Value));
}

// Once: only call N fails. From then on: N and every call after it. Calls before N are
// made as asked.
TEST(TFaultSystemTest, FailsTheCallItIsToldToOnceOrFromThenOn) {
  for (const bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "from then on" : "once");
    TTempDir dir;
    TFaultSystem system;
    system.FailCall(2, std::errc::io_error, persistent);
    const std::string path = (dir.Path() / "f").string();
    const TSystemResult<TFileHandle> created = system.Open(path, TOpenMode::CreateExclusive);  // call 1
    ASSERT_TRUE(created.Ok());
    EXPECT_EQ(system.WriteAt(created.Value, 0, Bytes("x")), std::errc::io_error);  // call 2
    const std::error_code third = system.Flush(created.Value);                      // call 3
    EXPECT_EQ(third == std::errc::io_error, persistent);
    (void)system.Close(created.Value);  // call 4
    EXPECT_THAT(system.Calls(), testing::ElementsAre(TSystemCall{"Create", path}, TSystemCall{"WriteAt", path},
                                                     TSystemCall{"Flush", path}, TSystemCall{"Close", path}));
    EXPECT_EQ(system.FailedCalls().size(), persistent ? 3U : 1U);
    EXPECT_EQ(ReadFileBytes(path), "");
  }
}

// A full disk comes when the bytes written pass the budget, and a file removed gives its
// bytes back only once no handle holds it open.
TEST(TFaultSystemTest, AFullDiskComesAtTheBudgetAndRemovedFilesGiveTheirBytesBack) {
  TTempDir dir;
  TFaultSystem system;
  system.SetFreeSpace(10);
  const std::string path = (dir.Path() / "f").string();
  {
    const std::unique_ptr<TFile> file = TFile::CreateExclusive(path, 0644, system);
    file->WriteAt(0, Bytes("12345678"));
    EXPECT_EQ(system.FreeSpace(), 2);
    file->WriteAt(0, Bytes("abcd"));  // over bytes already there: nothing more
    EXPECT_EQ(system.FreeSpace(), 2);
    EXPECT_THAT([&] { file->WriteAt(8, Bytes("XYZ")); },
                ThrowsMessage<EFCSError>(StrEq("Cannot write " + path + ": No space left on device")));
    EXPECT_EQ(ReadFileBytes(path), "abcd5678");
    const std::unique_ptr<TFile> reading = TFile::OpenRead(path, system);
    ASSERT_TRUE(reading);
    file->Close();
    RemoveFileQuietly(path, system);
    EXPECT_EQ(system.FreeSpace(), 2) << "an open file's bytes are still taken";
  }
  EXPECT_EQ(system.FreeSpace(), 10);
}

}  // namespace
