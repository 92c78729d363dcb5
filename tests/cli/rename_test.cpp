// tolvink-cli rename, run as a user runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <optional>

#include "fcs/fcs.h"
#include "fcs/os/file.h"
#include "tests/support/clifolder.h"
#include "tests/support/clirun.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/ordinaryuser.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testsupport::MinimalDataset;
using testsupport::ReadFileBytes;
using testsupport::RunCli;
using testsupport::TTempDir;

// Three parameters and one event, two bytes a value, hence the six data bytes. Only parameter 2
// has a long name, and the spillover matrix refers to parameter 1 by its short name, so a test can
// see both a name that must survive and a reference that must follow a rename.
std::string Source() { return MinimalDataset(3, 1).Key("$P2S", "CD4").Key("$SPILLOVER", "1,P1,1").Data("ABCDEF").Build(); }

TEST(TCliRenameTest, SetsTheGivenNamesKeepsTheOthersAndSaves) {
  const testsupport::TCliFolder dir;
  const std::string path = dir.Write("a.fcs", Source());
  // Both ways to pass an option are tried, as two arguments and joined by "=". The number ends at
  // the first "=" after it, so "3=x=y" gives parameter 3 the name "x=y", and the blanks around "
  // CD8 " are trimmed.
  const auto result = dir.Run({"rename", path, "--short", "1=FL1-A", "--long=3= CD8 ", "--short", "3=x=y"});
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Out, "Saved\n");
  EXPECT_EQ(result.Err, "");
  // The save writes beside the file under this name first, so a leftover would mean that it was
  // not finished properly.
  EXPECT_FALSE(std::filesystem::exists(dir.At(path) + ".tmp"));
  TFCStream saved(dir.At(path));
  const TDataSet& dataSet = *saved.DataSets[0];
  // The library counts parameters from 0 and the command line from 1: option 1=FL1-A is index 0
  // here.
  EXPECT_EQ(dataSet.GetParShortName(0), "FL1-A");
  EXPECT_EQ(dataSet.GetParShortName(1), "P2");
  EXPECT_EQ(dataSet.GetParLongName(1), "CD4");
  EXPECT_EQ(dataSet.GetParShortName(2), "x=y");
  EXPECT_EQ(dataSet.Text->GetValue("$P3S"), "CD8");
  // The matrix names its channels by short name, so renaming P1 has to rewrite this value too;
  // otherwise it would refer to a channel the file no longer has.
  EXPECT_EQ(dataSet.Text->GetValue("$SPILLOVER"), "1,FL1-A,1");
}

// A rename that changes the time channel the library finds changes the decoded events:
// saved only with --rename-time, as `apply` saves one, and refused with nothing written.
TEST(TCliRenameTest, RenamingTheTimeChannelNeedsItsOwnOption) {
  // Why also selects the path through the loop below: a row with a reason is run twice, first
  // refused and then saved with --rename-time, while a row with an empty one must be saved at
  // once.
  const struct {
    const char* Name;
    std::vector<std::string> Options;
    std::string Why;  // "" for a rename saved without the option
    // The names at the end of the row, whichever path it took. All three parameters are listed, so
    // a change to one the options did not mention fails as well.
    std::vector<TPanelParameter> Saved;
  } rows[] = {
      {"to Time",
       {"--short", "2=Time"},
       "parameter 2 is renamed from \"FL1\" to \"Time\", and analysis tools find the time channel by the name Time",
       {{"FSC-A", ""}, {"Time", ""}, {"Time", ""}}},
      {"from Time",
       {"--short", "3=Clock"},
       "parameter 3 is renamed from \"Time\" to \"Clock\", and analysis tools find the time channel by the name Time",
       {{"FSC-A", ""}, {"FL1", ""}, {"Clock", ""}}},
      {"letter case only",
       {"--short", "3=TIME"},
       "parameter 3 is renamed from \"Time\" to \"TIME\", and analysis tools find the time channel by the name Time",
       {{"FSC-A", ""}, {"FL1", ""}, {"TIME", ""}}},
      {"a long name that makes another parameter the time",
       {"--long", "2=time of flight"},
       "the time would be parameter 2 (\"FL1\" / \"\") instead of parameter 3 (\"Time\" / \"\"), so its events would "
       "decode differently",
       {{"FSC-A", ""}, {"FL1", "time of flight"}, {"Time", ""}}},
      {"a short name that makes a parameter the event counter",
       {"--short", "1=Event Count"},
       "parameter 1 (\"FSC-A\" / \"\") would be read as the event counter, so its events would decode differently",
       {{"Event Count", ""}, {"FL1", ""}, {"Time", ""}}},
      {"an ordinary rename", {"--short", "1=FSC-H"}, "", {{"FSC-H", ""}, {"FL1", ""}, {"Time", ""}}},
      {"a label for the time channel", {"--long", "3=Time (s)"}, "", {{"FSC-A", ""}, {"FL1", ""}, {"Time", "Time (s)"}}},
      {"the name it has, blanks around it", {"--short", "3= Time "}, "", {{"FSC-A", ""}, {"FL1", ""}, {"Time", ""}}},
  };
  // Parameter 3 is the time channel at the start, and no parameter has a long name. The bytes are
  // kept because a refused save is compared with them.
  const std::string source = testsupport::NamedDataset({{"FSC-A", ""}, {"FL1", ""}, {"Time", ""}}, 2).Build();
  // Reads the names back by opening the saved file again, so the comparison rests on what a later
  // reader gets and not on the program's own report.
  const auto names = [](const std::string& path) {
    const TFCStream stream(path);
    const TDataSet& dataSet = *stream.DataSets[0];
    std::vector<TPanelParameter> found;
    for (int32_t i = 0; i < dataSet.ParCount(); ++i) found.push_back({dataSet.GetParShortName(i), dataSet.GetParLongName(i)});
    return found;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // A new folder for each row, so that each starts from the same names; in a shared one, "from
    // Time" would begin with the second Time that "to Time" had left.
    const testsupport::TCliFolder dir;
    const std::string path = dir.Write("a.fcs", source);
    std::vector<std::string> arguments = {"rename", path};
    arguments.insert(arguments.end(), row.Options.begin(), row.Options.end());
    const auto unasked = dir.Run(arguments);
    if (!row.Why.empty()) {
      EXPECT_EQ(unasked.ExitStatus, 1);
      EXPECT_EQ(unasked.Out, "");
      EXPECT_EQ(unasked.Err, "Error : Cannot save " + path + ": " + row.Why +
                                 "; nothing was written (--rename-time saves it all the same)\n");
      // Whole bytes are compared, not names, since a refusal must not rewrite the file even with
      // equal content elsewhere. It also means that the second run starts from the original.
      EXPECT_EQ(ReadFileBytes(dir.At(path)), source);
      EXPECT_FALSE(std::filesystem::exists(dir.At(path) + ".tmp"));
      // The same arguments with one option added, so the different outcome can come from nothing
      // else.
      arguments.emplace_back("--rename-time");
      const auto asked = dir.Run(arguments);
      EXPECT_EQ(asked.ExitStatus, 0) << asked.Err;
      EXPECT_EQ(asked.Out, "Saved\n");
    } else {
      EXPECT_EQ(unasked.ExitStatus, 0) << unasked.Err;
      EXPECT_EQ(unasked.Out, "Saved\n");
    }
    // Reached from both branches: after the second run for a refused row, after the first for the
    // others.
    EXPECT_EQ(names(dir.At(path)), row.Saved);
  }
  EXPECT_THAT(RunCli({"rename", "--help"}).Out, HasSubstr("--rename-time"));
}

// A wrong command line ends with status 2, apart from the 1 of a save that failed. The source has
// three parameters, so 0 and 4 lie just outside the range on either side.
TEST(TCliRenameTest, WrongParameterNumbersAreUsageErrors) {
  const testsupport::TCliFolder dir;
  const std::string source = Source();
  const std::string path = dir.Write("a.fcs", source);
  const struct {
    std::vector<std::string> Options;
    std::string Message;
  } rows[] = {
      {{"--short", "4=X"}, "tolvink-cli: --short 4=...: N must be a parameter number from 1 to 3\n"},
      {{"--long", "0=X"}, "tolvink-cli: --long 0=...: N must be a parameter number from 1 to 3\n"},
      {{"--short", "one=X"}, "tolvink-cli: --short takes N=NAME, not \"one=X\"\n"},
      {{"--long", "2"}, "tolvink-cli: --long takes N=NAME, not \"2\"\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Message);
    std::vector<std::string> arguments = {"rename", path};
    arguments.insert(arguments.end(), row.Options.begin(), row.Options.end());
    const auto result = dir.Run(arguments);
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_EQ(result.Out, "");
    // Only the start is compared, which leaves room for further text after the message.
    EXPECT_THAT(result.Err, StartsWith(row.Message));
    EXPECT_EQ(ReadFileBytes(dir.At(path)), source);
    EXPECT_FALSE(std::filesystem::exists(dir.At(path) + ".tmp"));
  }
}

TEST(TCliRenameTest, FailuresSayErrorAndLeaveTheFile) {
  const testsupport::TCliFolder dir;
  const std::string source = Source();
  const std::string path = dir.Write("a.fcs", source);
  const std::string notFcs = dir.Write("b.fcs", "no FCS here");
  const std::string missing = "c.fcs";
  // A folder occupies the name the save needs for its new contents, in the place of a user's own
  // file or one left by a stopped save.
  std::filesystem::create_directory(dir.At(path) + ".tmp");

  const auto taken = dir.Run({"rename", path, "--short", "1=X"});
  EXPECT_EQ(taken.ExitStatus, 1);
  EXPECT_EQ(taken.Out, "");
  // The save names the file by the path it resolved.
  EXPECT_EQ(taken.Err, "Error : Cannot create " + dir.Resolved(path) +
                           ".tmp: something already stands at that name (a file of yours, or one left by a save "
                           "that was stopped); move it away and save again\n");
  EXPECT_EQ(ReadFileBytes(dir.At(path)), source);
  // The save may not clear away something it did not create, even to make room for itself.
  EXPECT_TRUE(std::filesystem::is_directory(dir.At(path) + ".tmp"));

  // No name is given, because the failure has to come from reading the file, before any rename is
  // considered.
  const auto unreadable = dir.Run({"rename", notFcs});
  EXPECT_EQ(unreadable.ExitStatus, 1);
  EXPECT_EQ(unreadable.Err, "File " + notFcs + " does not look like FCS file!\n");
  EXPECT_EQ(ReadFileBytes(dir.At(notFcs)), "no FCS here");

  const auto gone = dir.Run({"rename", missing});
  EXPECT_EQ(gone.ExitStatus, 1);
  EXPECT_EQ(gone.Err, "Error : Cannot open " + missing + "\n");
  // A failed open must not leave a new file behind at a place where there was none.
  EXPECT_FALSE(std::filesystem::exists(dir.At(missing) + ".tmp"));
}

// POSIX's alone: a FIFO, and an alarm set in the child.
#ifndef _WIN32
// Opening a FIFO waits for a writer that may never come; the alarm ends a rename that
// waits, so that it fails the test instead of hanging it.
TEST(TCliRenameTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  TTempDir dir;
  const std::string fifo = (dir.Path() / "t.fcs").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A pending alarm survives the exec, so it still ends the program after 30 seconds. A run ended
  // by a signal reports 128 plus its number: SIGALRM is 14, giving status 142, from which the
  // message below recovers 14.
  const auto result = RunCli({"rename", fifo, "--short", "1=X"}, {.InChild = [] { ::alarm(30); }});
  EXPECT_EQ(result.ExitStatus, 1) << "ended by signal " << result.ExitStatus - 128;
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(result.Err, "Error : Cannot open " + fifo + ": it is not a regular file\n");
  // Still a FIFO: a save that went through would have put a regular file in its place.
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
  EXPECT_FALSE(std::filesystem::exists(fifo + ".tmp"));
}
#endif

// Inside a value the delimiter is written twice. At the start of one it would follow the delimiter
// that ends the key, as in $P1N///CD4, and a reader could not tell which of the three is the
// separator.
TEST(TCliRenameTest, ANameThatBeginsWithTheDelimiterIsRefused) {
  const testsupport::TCliFolder dir;
  const std::string source = Source();
  const std::string path = dir.Write("a.fcs", source);
  const auto result = dir.Run({"rename", path, "--short", "1=/CD4"});
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(result.Err, "Error : The name \"/CD4\" of parameter 1 begins with \"/\", the delimiter of the file's TEXT, so "
                        "it cannot be written unambiguously; the delimiter may stand only inside a name\n");
  EXPECT_EQ(ReadFileBytes(dir.At(path)), source);
  EXPECT_FALSE(std::filesystem::exists(dir.At(path) + ".tmp"));

  // Here the delimiter stands between other characters, so it can be doubled on writing and read
  // back as one.
  const auto inside = dir.Run({"rename", path, "--short", "1=CD4/CD8"});
  EXPECT_EQ(inside.ExitStatus, 0);
  EXPECT_EQ(TFCStream(dir.At(path)).DataSets[0]->GetParShortName(0), "CD4/CD8");
}

TEST(TCliRenameTest, AReadOnlyFileNeedsForce) {
  const testsupport::TCliFolder dir;
  const std::string source = Source();
  const std::string path = dir.Write("a.fcs", source);
  namespace fs = std::filesystem;
  fs::permissions(dir.At(path), fs::perms::owner_read | fs::perms::group_read);
  // As the system keeps them: Windows shows its read-only attribute as read for everyone.
  const fs::perms readOnly = fs::status(dir.At(path)).permissions();

  const auto refused = dir.Run({"rename", path, "--short", "1=X"});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(refused.Err, "Error : Cannot save " + path +
                             ": it is read-only (--force saves it all the same; it stays read-only)\n");
  EXPECT_EQ(ReadFileBytes(dir.At(path)), source);

  // The refused run left the file as it was, so this one meets the same read-only file and differs
  // by --force alone.
  const auto forced = dir.Run({"rename", path, "--force", "--short", "1=X"});
  EXPECT_EQ(forced.ExitStatus, 0) << forced.Err;
  EXPECT_EQ(forced.Out, "Saved\n");
  EXPECT_EQ(TFCStream(dir.At(path)).DataSets[0]->GetParShortName(0), "X");
  // The save puts a new file in place of the old, so the read-only permissions have to be carried
  // over to it.
  EXPECT_EQ(fs::status(dir.At(path)).permissions(), readOnly);
}

TEST(TCliRenameTest, ASaveWhileAnotherRunsIsRefused) {
  const testsupport::TCliFolder dir;
  const std::string source = Source();
  const std::string path = dir.Write("a.fcs", source);
  // Held by this process until the test ends, so the program, run as another process, finds the
  // lock taken. It needs a name: a temporary would let go of the lock before the run.
  const TFileLock otherSave(dir.At(path));
  const auto result = dir.Run({"rename", path, "--short", "1=X"});
  EXPECT_EQ(result.ExitStatus, 1);
  // The save names the file by the path it resolved.
  EXPECT_EQ(result.Err, "Error : Cannot save " + dir.Resolved(path) +
                            ": another save of this file is running; save again when it has finished\n");
  EXPECT_EQ(ReadFileBytes(dir.At(path)), source);
}

// POSIX's alone: owners and groups that only root can give a file.
#ifndef _WIN32
// A shared lab folder: the file belongs to one member of the group, another member saves
// it. The new file could not belong to the owner, so the save is refused rather than hand
// the data to the member who saved it. Only root can make a file another user's, so the
// two members are played as root; any user checks what the owner's own save keeps.
TEST(TCliRenameTest, AFileWhoseOwnerCannotBeKeptIsLeftToItsOwner) {
  {
    TTempDir dir;
    const std::string path = dir.Write("a.fcs", Source());
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0775), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    // Another of the user's groups, where it has one, stands for the lab's.
    const std::optional<gid_t> lab = testsupport::IsRoot() ? std::nullopt : testsupport::AnotherGroupOfThisUser();
    if (lab) {
      // An owner of -1 leaves the owner unchanged; an ordinary user may give a file of their own
      // to another group they belong to.
      ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), *lab), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const auto own = RunCli({"rename", path, "--short", "1=X"});
    EXPECT_EQ(own.ExitStatus, 0) << own.Err;
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // A new inode shows that the file was replaced and not written in place, which is what makes
    // the three checks below meaningful: owner, group and mode had to be set again on a new file.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  // An ordinary user's run ends here, since the rest gives files to other users.
  if (!testsupport::IsRoot()) return;
  // Plain numbers are enough for chown and setuid; no accounts with these ids have to exist.
  constexpr uid_t kOwner = 2001;
  constexpr uid_t kOtherMember = 2002;
  constexpr gid_t kLab = 3000;
  TTempDir dir;
  const std::string source = Source();
  const std::string path = dir.Write("a.fcs", source);
  ASSERT_EQ(::chown(dir.Path().c_str(), 0, kLab), 0);
  // The group may write in the folder, so the other member can create the .tmp file and the
  // refusal has to come from the ownership, not from the folder.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0775), 0);
  ASSERT_EQ(::chown(path.c_str(), kOwner, kLab), 0);
  // The group may also read and write the file itself, so its contents are open to the other
  // member.
  ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
  // The other member runs a copy of the program beside the file: the build folder may lie
  // where only its owner may enter, as a clone in a private temporary folder does.
  const std::string program = (dir.Path() / "tolvink-cli").string();
  std::filesystem::copy_file(testsupport::CliPath(), program);
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  // Statuses apart from the 0, 1 and 2 that the program gives in these tests, so a failed
  // preparation is not taken for its answer.
  constexpr int kCannotBecomeOther = 99;
  constexpr int kCannotReachProgram = 98;
  const auto result = testsupport::RunCliCopy(program, {"rename", path, "--short", "1=X"}, {.InChild = [&] {
    const gid_t groups[] = {kLab};
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. _exit leaves the child at once, without running the exit handlers it shares with the
    // test program.
    if (::setgroups(1, groups) != 0 || ::setgid(kLab) != 0 || ::setuid(kOtherMember) != 0) ::_exit(kCannotBecomeOther);
    // Asked after the change of user, so it answers for the other member, including whether the
    // folders above may be entered.
    if (::access(program.c_str(), X_OK) != 0) ::_exit(kCannotReachProgram);
  }});
  ASSERT_NE(result.ExitStatus, kCannotBecomeOther) << "could not become the other member";
  if (result.ExitStatus == kCannotReachProgram) {
    GTEST_SKIP() << "another user cannot enter the temporary folder " << dir.Path().parent_path()
                 << ", so this test cannot play a second user; set TMPDIR to a folder every user may enter";
  }
  EXPECT_EQ(result.ExitStatus, 1);
  // The group could be kept, but an ordinary user cannot give a file to someone else, so the
  // system refuses the change of owner and the save stops there.
  EXPECT_EQ(result.Err, "Error : Cannot create " + path + ".tmp with the owner (2001) and group (3000) of the file "
                        "it replaces: Operation not permitted\n");
  EXPECT_EQ(ReadFileBytes(path), source);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOwner);
}
#endif

TEST(TCliRenameTest, ProvenanceIsRecordedInThreePointOneFilesOnlyAndOnlyWhenAsked) {
  const testsupport::TCliFolder dir;
  const std::string v31 = dir.Write("a.fcs", MinimalDataset(2, 1).Version("FCS3.1").Data("ABCD").Build());
  // The same data set in the builder's default version, which is older than 3.1.
  const std::string v30 = dir.Write("b.fcs", MinimalDataset(2, 1).Data("ABCD").Build());
  // Tells a key that is absent from one with an empty value, which GetValue alone would not make
  // plain to the checks below.
  const auto value = [](const std::string& path, const char* key) {
    const TFCStream stream(path);
    const TPreText& store = *stream.DataSets[0]->Text;
    return store.KeyIndex(key) < 0 ? std::string("(none)") : store.GetValue(key);
  };

  const auto plain = dir.Run({"rename", v31, "--short", "1=A"});
  EXPECT_EQ(plain.ExitStatus, 0) << plain.Err;
  EXPECT_EQ(value(dir.At(v31), "$ORIGINALITY"), "(none)");

  const auto recorded = dir.Run({"rename", v31, "--short", "1=B", "--provenance", "--modifier", " Flow Core "});
  EXPECT_EQ(recorded.ExitStatus, 0) << recorded.Err;
  EXPECT_EQ(recorded.Out, "Saved\n");
  EXPECT_EQ(recorded.Err, "");
  EXPECT_EQ(value(dir.At(v31), "$ORIGINALITY"), "NonDataModified");
  EXPECT_EQ(value(dir.At(v31), "$LAST_MODIFIER"), "Flow Core");
  // The time of the save differs from run to run, so only its presence is checked.
  EXPECT_NE(value(dir.At(v31), "$LAST_MODIFIED"), "(none)");

  // In an older file the request is not an error: the rename is saved with status 0, a notice goes
  // to the error output and no key is added.
  const auto older = dir.Run({"rename", v30, "--short", "1=C", "--provenance"});
  EXPECT_EQ(older.ExitStatus, 0) << older.Err;
  EXPECT_EQ(older.Out, "Saved\n");
  EXPECT_EQ(older.Err, OlderVersionText() + "\n");
  EXPECT_EQ(value(dir.At(v30), "$LAST_MODIFIED"), "(none)");
  EXPECT_EQ(TFCStream(dir.At(v30)).DataSets[0]->GetParShortName(0), "C");

  // Taken anew, since the run before has just changed this file.
  const std::string bytes = ReadFileBytes(dir.At(v30));
  // A modifier without --provenance would have no effect, so it counts as a wrong command line,
  // with status 2, and the rename given beside it is not carried out either.
  const auto unasked = dir.Run({"rename", v30, "--short", "1=D", "--modifier", "Flow Core"});
  EXPECT_EQ(unasked.ExitStatus, 2);
  EXPECT_THAT(unasked.Err, testing::StartsWith("tolvink-cli: --modifier names who modified the files for "
                                               "--provenance, which is not given\n"));
  EXPECT_EQ(ReadFileBytes(dir.At(v30)), bytes);
}

}  // namespace
