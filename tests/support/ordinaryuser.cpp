#include "tests/support/ordinaryuser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

bool IsRoot() { return ::geteuid() == 0; }

bool GiveUpRoot() noexcept {
  if (!IsRoot()) return true;
  // The groups go first: once the user is nobody, it may change them no more.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobodyGid) == 0 && ::setuid(kNobodyUid) == 0 &&
         ::geteuid() == kNobodyUid;
}

void OpenToEveryUser(const fs::path& folder) {
  const fs::perms folderBits = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
  const fs::perms fileBits = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read;
  fs::permissions(folder, folderBits);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink()) continue;
    if (entry.is_directory()) fs::permissions(entry.path(), folderBits);
    if (entry.is_regular_file()) fs::permissions(entry.path(), fileBits);
  }
}

int RunAsOrdinaryUser(const fs::path& folder, const std::function<int()>& check) {
  const pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child == 0) {
    if (!GiveUpRoot()) ::_exit(kCannotBecomeOrdinaryUser);
    if (::access(folder.c_str(), R_OK | X_OK) != 0) ::_exit(kCannotReachFolder);
    int status = 1;
    try {
      status = check();
    } catch (...) {
      status = 1;
    }
    // No exit handlers and no test framework teardown in the child: it only reports.
    ::_exit(status);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<TCliResult> RunCliAsOrdinaryUser(const std::vector<std::string>& arguments, const fs::path& folder) {
  if (!IsRoot()) return RunCli(arguments);
  const fs::path program = folder / "tolvink-cli";
  fs::copy_file(CliPath(), program, fs::copy_options::overwrite_existing);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  TCliResult result = RunCliCopy(program.string(), arguments, {.InChild = [&] {
    if (!GiveUpRoot()) ::_exit(kCannotBecomeOrdinaryUser);
    if (::access(program.c_str(), X_OK) != 0) ::_exit(kCannotReachFolder);
  }});
  fs::remove(program);
  if (result.ExitStatus == kCannotBecomeOrdinaryUser) throw std::runtime_error("root could not become nobody");
  if (result.ExitStatus == kCannotReachFolder) return std::nullopt;
  return result;
}

std::optional<gid_t> AnotherGroupOfThisUser() {
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] != ::getegid()) return groups[static_cast<size_t>(i)];
  }
  return std::nullopt;
}

std::string NoOrdinaryUserMessage(const fs::path& folder) {
  return "an ordinary user cannot enter " + folder.string() +
         ", so this test cannot play one; set TMPDIR to a folder every user may enter";
}

}  // namespace testsupport
