// Runs tolvink-cli as a user would and captures what it prints.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace testsupport {

struct TCliResult {
  int ExitStatus = -1;
  std::string Out;
  std::string Err;
};

// How a run of the program is set up beyond its arguments.
struct TCliRunOptions {
  // The program's current folder while it runs (a test's temporary folder, most often), so
  // that a test can give and expect paths relative to it: they read the same on every system,
  // where absolute ones differ (a drive and "\" on Windows). Empty: this process's own. It
  // must exist; a run that cannot enter it ends with status 127 before the program starts.
  // The program, its output files and its data folder (CliDataHome) are named absolutely, so
  // they do not move with it. This process's own current folder is left as it was.
  std::filesystem::path WorkingFolder = {};
  // Runs in the child just before the program starts (in its working folder): limits and
  // signal settings made there hold for the program. POSIX only: Windows starts a program
  // with no child of this process to run it in, and such a run throws std::logic_error there.
  std::function<void()> InChild = {};
};

// Runs the built tolvink-cli with these arguments (no shell involved).
TCliResult RunCli(const std::vector<std::string>& arguments, const TCliRunOptions& options = {});
// The same with another copy of the program, for a user who cannot reach the build folder.
TCliResult RunCliCopy(const std::string& program, const std::vector<std::string>& arguments,
                      const TCliRunOptions& options = {});

// Runs the program's CliMain with these arguments and settings in a child of this process,
// set up as RunCli sets up the built program: for what only a test may ask of it (an
// interruption at a known file, small blocks of events). On Windows, with no fork, CliMain
// runs in this process, in options.WorkingFolder for the call (this process's current
// folder is put back after it).
TCliResult RunCliInProcess(const std::vector<std::string>& arguments, const TCliSettings& settings,
                           const TCliRunOptions& options = {});

// The built tolvink-cli.
std::string CliPath();

// The data folder ($XDG_DATA_HOME) every tolvink-cli run of this test process is given, so
// that its journal folder is the test's own: <it>/Tolvink/journals.
std::string CliDataHome();

// Starts tolvink-cli and returns at once with its process id; its output is discarded.
pid_t StartCli(const std::vector<std::string>& arguments);

// Waits for a process started by StartCli; its exit status, or 128 + the signal.
int WaitCli(pid_t child);

}  // namespace testsupport
