// Runs tolvink-cli as a user would and captures what it prints.
#pragma once

#include <sys/types.h>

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

// Runs the built tolvink-cli with these arguments (no shell involved). inChild, when
// given, runs in the child just before the program starts: limits and signal settings
// made there hold for the program.
TCliResult RunCli(const std::vector<std::string>& arguments, const std::function<void()>& inChild = {});
// The same with another copy of the program, for a user who cannot reach the build folder.
TCliResult RunCliCopy(const std::string& program, const std::vector<std::string>& arguments,
                      const std::function<void()>& inChild = {});

// Runs the program's CliMain with these arguments and settings in a child of this process,
// set up as RunCli sets up the built program: for what only a test may ask of it (an
// interruption at a known file, small blocks of events).
TCliResult RunCliInProcess(const std::vector<std::string>& arguments, const TCliSettings& settings);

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
