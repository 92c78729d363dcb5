// A save under faults: the disk filling up in the middle of the copy, the process killed
// while it writes, a link planted at the temporary name. Whatever happens, the file is
// either untouched or wholly the new one, never a mix and never missing, and the user is
// told "Error : ..." rather than "Saved".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fcs/fcs.h"
#include "tests/support/clirun.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/guardedchild.h"
#include "tests/support/lockedfolder.h"
#include "tests/support/savepoints.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::MinimalDataset;
using testsupport::Pattern;
using testsupport::ReadFileBytes;
using testsupport::RunCli;
using testsupport::TTempDir;

struct TSource {
  std::string Bytes;
  std::string Data;
};

// Two 16-bit parameters; a rename to longer names makes the TEXT grow, so DATA moves and
// every byte of the new file is written anew.
TSource MakeSource(size_t dataBytes) {
  TSource source;
  source.Data = Pattern(dataBytes);
  source.Bytes = MinimalDataset(2, static_cast<int64_t>(dataBytes / 4)).Data(source.Data).Build();
  return source;
}

const std::vector<std::string> kRename = {"--short", "1=Renamed-first-parameter", "--long",
                                          "2=A long name that makes the TEXT grow"};

// True when path holds the renamed file with the same events.
bool IsWhollyRenamed(const std::string& path, const TSource& source) {
  TFCStream stream(path);
  if (stream.Failed || stream.Count() != 1) return false;
  TDataSet& dataSet = *stream.DataSets[0];
  if (dataSet.GetParShortName(0) != "Renamed-first-parameter") return false;
  if (dataSet.GetParLongName(1) != "A long name that makes the TEXT grow") return false;
  dataSet.BeginData();
  std::string data(source.Data.size(), '\0');
  if (stream.Read(std::as_writable_bytes(std::span(data))) != static_cast<int64_t>(data.size())) return false;
  return data == source.Data;
}

TEST(TSaveFaultTest, ADiskThatFillsUpDuringTheCopyIsAnErrorAndLeavesTheFile) {
  TTempDir dir;
  const TSource source = MakeSource(4 << 20);
  const std::string path = dir.Write("a.fcs", source.Bytes);
  // The file size limit stands in for a full disk: writes past it fail with EFBIG.
  const auto result = RunCli({"rename", path, "--short", "1=X"}, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_THAT(result.Err, StartsWith("Error : "));
  EXPECT_THAT(result.Err, HasSubstr("File too large"));
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(ReadFileBytes(path), source.Bytes);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// Through the library and through the command line alike (the window's own test is with
// the window's).
TEST(TSaveFaultTest, AFolderThatTakesNoNewFileIsAnErrorAndLeavesTheFile) {
  const struct {
    const char* Name;
    std::function<std::string(const std::string& path)> Save;  // what the user is told
  } ways[] = {
      {"library",
       [](const std::string& path) {
         try {
           SaveWithNames(path, [](TDataSet& dataSet) { dataSet.SetParShortName(0, "X"); });
           return std::string("Saved");
         } catch (const EFCSError& error) {
           return "Error : " + std::string(error.what());
         }
       }},
      {"command line",
       [](const std::string& path) {
         const auto result = RunCli({"rename", path, "--short", "1=X"});
         return result.ExitStatus == 1 ? result.Err.substr(0, result.Err.size() - 1) : result.Out;
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Name);
    TTempDir dir;
    const TSource source = MakeSource(4096);
    const std::string path = dir.Write("a.fcs", source.Bytes);
    const testsupport::TLockedFolder locked(dir.Path());
    if (!locked.Locked()) GTEST_SKIP() << "no way to lock a folder for this user";
    EXPECT_EQ(way.Save(path), "Error : Cannot create " + path + ".tmp: " + locked.Reason());
    EXPECT_EQ(ReadFileBytes(path), source.Bytes);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
}

TEST(TSaveFaultTest, AProcessKilledDuringTheSaveLeavesTheOldFileOrTheWholeNewOne) {
  const struct {
    const char* Name;
    testsupport::TSavePoint Point;
    bool Replaced;  // what the file must be after the kill: the new one, else the old one
  } cases[] = {
      {"after the first write to the temporary file", testsupport::TSavePoint::AfterFirstWrite, false},
      {"before the new file is flushed", testsupport::TSavePoint::BeforeFlush, false},
      {"before the new file replaces the old one", testsupport::TSavePoint::BeforeReplace, false},
      {"after the new file replaced the old one", testsupport::TSavePoint::AfterReplace, true},
  };
  for (const auto& killed : cases) {
    SCOPED_TRACE(killed.Name);
    TTempDir dir;
    const TSource source = MakeSource(4 << 20);
    const std::string path = dir.Write("a.fcs", source.Bytes);
    // The save runs in a process of its own, stopped where the kill is aimed.
    const pid_t child = testsupport::ForkStoppingAt(killed.Point, [&] {
      SaveWithNames(path, [](TDataSet& dataSet) {
        dataSet.SetParShortName(0, "Renamed-first-parameter");
        dataSet.SetParLongName(1, "A long name that makes the TEXT grow");
      });
    });
    ASSERT_GT(child, 0);
    ASSERT_TRUE(testsupport::KillWhereStopped(child)) << "the save ended without reaching the point the kill aims at";
    ASSERT_TRUE(fs::is_regular_file(path));
    if (killed.Replaced) {
      EXPECT_TRUE(IsWhollyRenamed(path, source)) << "the file is not the whole new one";
    } else {
      EXPECT_EQ(ReadFileBytes(path), source.Bytes) << "the file is not the old one";
    }
  }
}

TEST(TSaveFaultTest, ALinkPlantedAtTheTemporaryNameIsNeitherFollowedNorRemoved) {
  TTempDir dir;
  const TSource source = MakeSource(4096);
  const std::string path = dir.Write("a.fcs", source.Bytes);
  const std::string victim = dir.Write("victim.txt", "must stay as it is");
  fs::create_symlink(victim, path + ".tmp");
  std::vector<std::string> arguments = {"rename", path};
  arguments.insert(arguments.end(), kRename.begin(), kRename.end());
  const auto result = RunCli(arguments);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_THAT(result.Err, StartsWith("Error : Cannot create " + path + ".tmp: something already stands"));
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(ReadFileBytes(victim), "must stay as it is");
  EXPECT_EQ(ReadFileBytes(path), source.Bytes);
  EXPECT_TRUE(fs::is_symlink(path + ".tmp"));
}

TEST(TSaveFaultTest, AFileRemovedOrReplacedAfterItWasListedIsNotWritten) {
  TTempDir dir;
  const TSource source = MakeSource(4096);
  const std::string path = dir.Write("a.fcs", source.Bytes);
  {
    const TFCStream listed(path);
    ASSERT_FALSE(listed.Failed);
  }
  fs::remove(path);
  std::vector<std::string> arguments = {"rename", path};
  arguments.insert(arguments.end(), kRename.begin(), kRename.end());
  const auto removed = RunCli(arguments);
  EXPECT_EQ(removed.ExitStatus, 1);
  EXPECT_THAT(removed.Err, StartsWith("Error : "));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  dir.Write("a.fcs", "a text file now");
  const auto replaced = RunCli(arguments);
  EXPECT_EQ(replaced.ExitStatus, 1);
  EXPECT_EQ(replaced.Out, "");
  EXPECT_EQ(ReadFileBytes(path), "a text file now");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// Only a regular file is saved: a FIFO would hold the save until a writer came (it runs in
// a child that an alarm ends, so that a save that waits fails the test instead of hanging
// it), and a folder or a device holds no FCS bytes to replace.
TEST(TSaveFaultTest, ANonRegularFileIsRefusedAtOnce) {
  TTempDir dir;
  const std::string fifo = (dir.Path() / "fifo.fcs").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = (dir.Path() / "folder.fcs").string();
  fs::create_directory(folder);
  const struct {
    const char* Name;
    std::string Path;
  } rows[] = {{"a FIFO", fifo}, {"a folder", folder}, {"a device", "/dev/null"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::optional<std::string> told = testsupport::RunInGuardedChild([&] {
      try {
        TSaveTransaction save(row.Path);
        return std::string(save.Opened() ? "opened" : "not opened");
      } catch (const EFCSError& error) {
        return std::string(error.what());
      }
    });
    ASSERT_TRUE(told.has_value()) << "the save did not return";
    EXPECT_EQ(*told, "Cannot open " + fs::canonical(row.Path).string() + ": it is not a regular file");
    EXPECT_FALSE(fs::exists(fs::canonical(row.Path).string() + ".tmp"));
  }
}

}  // namespace
