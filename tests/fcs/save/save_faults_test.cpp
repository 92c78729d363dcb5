// A save under faults: the disk filling up in the middle of the copy, the process killed
// while it writes, a link planted at the temporary name. Whatever happens, the file is
// either untouched or wholly the new one, never a mix and never missing, and the user is
// told "Error : ..." rather than "Saved".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "fcs/fcs.h"
#include "tests/support/clirun.h"
#include "tests/support/faultsystem.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/guardedchild.h"
#include "tests/support/lockedfolder.h"
#include "tests/support/savepoints.h"
#include "tests/support/savesource.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::MinimalDataset;
using testsupport::Pattern;
using testsupport::ReadFileBytes;
using testsupport::RunCli;
using testsupport::TTempDir;

using TSource = testsupport::TSaveSource;
using testsupport::IsWhollyRenamed;

TSource MakeSource(size_t dataBytes) { return testsupport::MakeSaveSource(dataBytes); }

const std::vector<std::string> kRename = {"--short", "1=Renamed-first-parameter", "--long",
                                          "2=A long name that makes the TEXT grow"};

TEST(TSaveFaultTest, ADiskThatFillsUpDuringTheCopyIsAnErrorAndLeavesTheFile) {
  TTempDir dir;
  const TSource source = MakeSource(4 << 20);
  const std::string path = dir.Write("a.fcs", source.Bytes);
  // The file size limit stands in for a full disk: writes past it fail with EFBIG.
  const auto result = RunCli({"rename", path, "--short", "1=X"}, {.InChild = [] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }});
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
    const pid_t child = testsupport::ForkStoppingAt(killed.Point, [&](TSystem& system) {
      TSaveOptions options;
      options.System = &system;
      SaveWithNames(path, [](TDataSet& dataSet) {
        dataSet.SetParShortName(0, "Renamed-first-parameter");
        dataSet.SetParLongName(1, "A long name that makes the TEXT grow");
      }, options);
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

// The replace as a file system without the exchange of names does it, or with a hook run
// at the moment just before the names are exchanged (once); from the second exchange on,
// failing exchanges and renames when asked to.
class TExchangeSystem : public TForwardingSystem {
public:
  TExchangeSystem() : TForwardingSystem(DefaultSystem()) {}

  std::error_code Exchange(const std::string& first, const std::string& second) override {
    ++Exchanges;
    if (!ExchangeSupported) return std::make_error_code(std::errc::invalid_argument);
    if (FailAfterFirst && Exchanges > 1) return std::make_error_code(std::errc::io_error);
    if (BeforeExchange) std::exchange(BeforeExchange, {})();
    return inner_.Exchange(first, second);
  }
  std::error_code Replace(const std::string& from, const std::string& to) override {
    if (FailAfterFirst) return std::make_error_code(std::errc::io_error);
    return inner_.Replace(from, to);
  }

  bool ExchangeSupported = true;
  bool FailAfterFirst = false;
  int Exchanges = 0;
  std::function<void()> BeforeExchange;
};

// What another program does to the file at path while it is saved; returns the bytes the
// path must then hold (nullopt: nothing stands there).
using TMeddle = std::function<std::optional<std::string>(const std::string& path, const TTempDir& dir)>;

std::optional<std::string> RemoveIt(const std::string& path, const TTempDir&) {
  EXPECT_TRUE(fs::remove(path));
  return std::nullopt;
}

std::optional<std::string> MoveAnotherFileThere(const std::string& path, const TTempDir& dir) {
  const std::string other = MinimalDataset(2, 1).Key("$FIL", "the other file").Data("WXYZ").Build();
  EXPECT_EQ(::rename(dir.Write("other.fcs", other).c_str(), path.c_str()), 0);
  return other;
}

std::optional<std::string> AppendToIt(const std::string& path, const TTempDir&) {
  const std::string before = ReadFileBytes(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "more", 4), 4);
  ::close(fd);
  return before + "more";
}

// A write that keeps the size; its modification time is set apart from the one read,
// which a write within the same tick of the clock might not be.
std::optional<std::string> RewriteItInPlace(const std::string& path, const TTempDir&) {
  std::string bytes = ReadFileBytes(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, "EDIT", 4, static_cast<off_t>(bytes.size() - 4)), 4);
  const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  EXPECT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  bytes.replace(bytes.size() - 4, 4, "EDIT");
  return bytes;
}

// A save puts its file only in place of the very file it locked and read: another file
// moved or saved to the path meanwhile, or a write to the file, is left as it is, and the
// save says so rather than "Saved". Between Write and Commit, where every way of replacing
// checks first; and inside the commit, just before the exchange of names, which the
// exchange itself must catch and undo.
TEST(TSaveFaultTest, AFileChangedAtItsPathWhileItIsSavedIsLeftAsItIs) {
  const std::string another = ": another file now stands at its path (moved or saved there while this save was "
                              "writing); that file is left as it is and nothing was saved";
  const std::string changed = ": the file changed while it was being saved (another program wrote to it); it is left "
                              "as it is and nothing was saved";
  const std::string removed = ": the file was moved away or removed while it was being saved; nothing was saved";
  const struct {
    const char* Name;
    bool Exchange;       // the file system exchanges names
    bool DuringCommit;   // the meddling comes just before the exchange, not before Commit
    TMeddle Meddle;      // none: nothing happens, and the file is saved
    std::string Refusal;
  } rows[] = {
      {"nothing happens, exchanged", true, false, {}, ""},
      {"nothing happens, renamed", false, false, {}, ""},
      {"another file moved there, exchanged", true, false, MoveAnotherFileThere, another},
      {"another file moved there, renamed", false, false, MoveAnotherFileThere, another},
      {"appended to, exchanged", true, false, AppendToIt, changed},
      {"appended to, renamed", false, false, AppendToIt, changed},
      {"rewritten in place, exchanged", true, false, RewriteItInPlace, changed},
      {"rewritten in place, renamed", false, false, RewriteItInPlace, changed},
      {"removed, exchanged", true, false, RemoveIt, removed},
      {"removed, renamed", false, false, RemoveIt, removed},
      {"another file moved there during the commit", true, true, MoveAnotherFileThere, another},
      {"appended to during the commit", true, true, AppendToIt, changed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TTempDir dir;
    const TSource source = MakeSource(4096);
    const std::string path = fs::canonical(dir.Write("t.fcs", source.Bytes)).string();
    TExchangeSystem system;
    system.ExchangeSupported = row.Exchange;
    TSaveOptions options;
    options.System = &system;
    TSaveTransaction save(path, options);
    ASSERT_TRUE(save.Opened());
    save.DataSet().SetParShortName(0, "Renamed-first-parameter");
    save.DataSet().SetParLongName(1, "A long name that makes the TEXT grow");
    save.Write();
    std::optional<std::string> expected;
    if (row.Meddle && row.DuringCommit) {
      system.BeforeExchange = [&] { expected = row.Meddle(path, dir); };
    } else if (row.Meddle) {
      expected = row.Meddle(path, dir);
    }
    if (row.Refusal.empty()) {
      save.Commit();
      EXPECT_TRUE(IsWhollyRenamed(path, source));
    } else {
      EXPECT_THAT([&] { save.Commit(); }, ThrowsMessage<EFCSChangedMeanwhile>(StrEq("Cannot save " + path + row.Refusal)));
      EXPECT_FALSE(system.BeforeExchange) << "the commit never reached the exchange";
      if (expected) {
        EXPECT_TRUE(ReadFileBytes(path) == *expected) << "the file at the path is not the other program's";
      } else {
        EXPECT_FALSE(fs::exists(path));
      }
    }
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
}

// The exchange displaced another file, and neither way of putting it back works: that file
// is then kept where it is, at the temporary name, and the message says where both are.
TEST(TSaveFaultTest, AnotherFileThatCannotBePutBackIsKeptAndNamed) {
  TTempDir dir;
  const TSource source = MakeSource(4096);
  const std::string path = fs::canonical(dir.Write("t.fcs", source.Bytes)).string();
  TExchangeSystem system;
  system.FailAfterFirst = true;
  std::string other;
  {
    TSaveOptions options;
    options.System = &system;
    TSaveTransaction save(path, options);
    ASSERT_TRUE(save.Opened());
    save.DataSet().SetParShortName(0, "X");
    save.Write();
    system.BeforeExchange = [&] { other = MoveAnotherFileThere(path, dir).value_or(""); };
    EXPECT_THAT([&] { save.Commit(); },
                ThrowsMessage<EFCSChangedMeanwhile>(StrEq(
                    "Cannot save " + path +
                    ": another file now stands at its path (moved or saved there while this save was writing), and "
                    "that file could not be put back (Input/output error): it is now at " +
                    path + ".tmp, and the new file at " + path + "; move them by hand")));
  }
  ASSERT_EQ(system.Exchanges, 2);
  EXPECT_TRUE(ReadFileBytes(path + ".tmp") == other) << "the other file is gone";
  EXPECT_EQ(TFCStream(path).DataSets[0]->GetParShortName(0), "X");
}

// A copy is given its name only while nothing stands there: a file that appears at the
// destination while the copy is written is left as it is.
TEST(TSaveFaultTest, AFileThatAppearsWhereACopyGoesIsLeftAsItIs) {
  TTempDir dir;
  const TSource source = MakeSource(4096);
  const std::string path = dir.Write("a.fcs", source.Bytes);
  const std::string destination = (dir.Path() / "b.fcs").string();
  {
    TSaveTransaction save(path, destination, {});
    ASSERT_TRUE(save.Opened());
    save.DataSet().SetParShortName(0, "X");
    save.Write();
    dir.Write("b.fcs", "appeared meanwhile");
    EXPECT_THAT([&] { save.Commit(); }, ThrowsMessage<EFCSError>(StrEq(AlreadyStandsText(destination))));
  }
  EXPECT_EQ(ReadFileBytes(destination), "appeared meanwhile");
  EXPECT_EQ(ReadFileBytes(path), source.Bytes);
  EXPECT_FALSE(fs::exists(destination + ".tmp"));
}

// A save that fails and cannot remove its temporary file either names the file it leaves,
// after the reason it failed: that file stops the next save until the user removes it.
TEST(TSaveFaultTest, ATemporaryFileThatCannotBeRemovedIsNamedAfterTheFailure) {
  const TSource source = MakeSource(4096);
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  struct TCase {
    const char* Name;
    std::string FailingCall;  // on the temporary file
    std::errc Error;
    std::string Reason;  // what failed, before the leftover is named
  };
  const std::vector<TCase> cases = {
      {"the copy fails", "WriteAt", std::errc::io_error, "Cannot write"},
      {"the disk is full", "WriteAt", std::errc::no_space_on_device, "Cannot write"},
      {"the flush fails", "Flush", std::errc::io_error, "Cannot flush to disk"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string path = fs::canonical(dir.Write("t.fcs", source.Bytes)).string();
    const std::string temp = path + ".tmp";
    testsupport::TFaultSystem system;
    system.FailWhen([&](const testsupport::TSystemCall& call) {
      if (call.Path != temp) return std::error_code{};
      if (call.Name == c.FailingCall) return std::make_error_code(c.Error);
      return call.Name == "Remove" ? denied : std::error_code{};
    });
    TSaveOptions options;
    options.System = &system;
    const std::string expected = SystemMessage(c.Reason, temp, std::make_error_code(c.Error)) +
                                 "; the unfinished file " + temp + " could not be removed (" + denied.message() +
                                 ") and is left there: remove it before the file is saved again";
    const auto save = [&] {
      SaveWithNames(path, [](TDataSet& dataSet) { dataSet.SetParShortName(0, "Renamed"); }, options);
    };
    if (c.Error == std::errc::no_space_on_device) {
      EXPECT_THAT(save, ThrowsMessage<EFCSNoSpace>(StrEq(expected)));
    } else {
      EXPECT_THAT(save, ThrowsMessage<EFCSError>(StrEq(expected)));
    }
    EXPECT_TRUE(testsupport::FailedToRemove(system, temp));
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_EQ(ReadFileBytes(path), source.Bytes);
  }
}

// The run's line for the file says the same, so the user sees it without the library.
TEST(TSaveFaultTest, AnApplyNamesTheTemporaryFileItCouldNotRemove) {
  const TSource source = MakeSource(4096);
  TTempDir dir;
  const std::string path = fs::canonical(dir.Write("t.fcs", source.Bytes)).string();
  const std::string temp = path + ".tmp";
  const std::string shortName = TFCStream(path).DataSets[0]->GetParShortName(0);
  const std::string mapping = dir.Write("rules.csv", "short,long,new_short,new_long\n" + shortName + ",,Renamed,\n");
  const std::error_code flushError = std::make_error_code(std::errc::io_error);
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  testsupport::TFaultSystem system;
  system.FailWhen([&](const testsupport::TSystemCall& call) {
    if (call.Path != temp) return std::error_code{};
    if (call.Name == "Flush") return flushError;
    return call.Name == "Remove" ? denied : std::error_code{};
  });
  TCliSettings settings;
  settings.System = &system;
  const auto applied =
      testsupport::RunCliInProcess({"apply", mapping, path, "--journal", (dir.Path() / "j.csv").string()}, settings);
  EXPECT_EQ(applied.ExitStatus, 1) << applied.Err;
  EXPECT_THAT(applied.Out, HasSubstr(path + ": Error : " + SystemMessage("Cannot flush to disk", temp, flushError) +
                                     "; the unfinished file " + temp + " could not be removed (" + denied.message() +
                                     ") and is left there: remove it before the file is saved again\n"));
  EXPECT_EQ(ReadFileBytes(path), source.Bytes);
}

}  // namespace
