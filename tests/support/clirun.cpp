#include "tests/support/clirun.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "tests/support/fcsbuilder.h"

namespace testsupport {

namespace {

std::vector<std::string> CommandLine(const std::vector<std::string>& arguments,
                                     const std::string& program = TOLVINK_CLI_PATH) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// Forks; the child sends its output to the two files, keeps its journals and reads its
// vocabulary in this test's own folder, never the user's, enters the working folder, runs
// options.InChild, and then program.
pid_t Fork(const std::string& outPath, const std::string& errPath, const TCliRunOptions& options,
           const std::function<void()>& program) {
  const std::string dataHome = CliDataHome();
  const std::string folder = options.WorkingFolder.string();
  const std::string cannotEnter = "cannot enter the working folder " + folder + "\n";
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dataHome.c_str(), 1);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
      [[maybe_unused]] const ssize_t written = ::write(2, cannotEnter.data(), cannotEnter.size());
      ::_exit(127);
    }
    if (options.InChild) options.InChild();
    program();
    ::_exit(127);
  }
  return child;
}

// The child becomes the CLI.
pid_t Spawn(std::vector<std::string> argv, const std::string& outPath, const std::string& errPath,
            const TCliRunOptions& options) {
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return Fork(outPath, errPath, options, [&] { ::execv(pointers[0], pointers.data()); });
}

TCliResult Collect(pid_t child, const std::string& outPath, const std::string& errPath) {
  TCliResult result;
  result.ExitStatus = WaitCli(child);
  result.Out = ReadFileBytes(outPath);
  result.Err = ReadFileBytes(errPath);
  return result;
}

}  // namespace

std::string CliDataHome() {
  static const TTempDir dataHome;
  return dataHome.Path().string();
}

int WaitCli(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string CliPath() { return TOLVINK_CLI_PATH; }

TCliResult RunCli(const std::vector<std::string>& arguments, const TCliRunOptions& options) {
  return RunCliCopy(TOLVINK_CLI_PATH, arguments, options);
}

TCliResult RunCliCopy(const std::string& program, const std::vector<std::string>& arguments,
                      const TCliRunOptions& options) {
  TTempDir dir;
  const std::string outPath = (dir.Path() / "out").string();
  const std::string errPath = (dir.Path() / "err").string();
  return Collect(Spawn(CommandLine(arguments, program), outPath, errPath, options), outPath, errPath);
}

TCliResult RunCliInProcess(const std::vector<std::string>& arguments, const TCliSettings& settings,
                           const TCliRunOptions& options) {
  TTempDir dir;
  const std::string outPath = (dir.Path() / "out").string();
  const std::string errPath = (dir.Path() / "err").string();
  const pid_t child = Fork(outPath, errPath, options, [&] {
    const int status = CliMain(arguments, settings);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
  });
  return Collect(child, outPath, errPath);
}

pid_t StartCli(const std::vector<std::string>& arguments) {
  return Spawn(CommandLine(arguments), "/dev/null", "/dev/null", TCliRunOptions{});
}

}  // namespace testsupport
