// Runs tolvink-cli as a user would and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct TCliResult {
  int ExitStatus = -1;
  std::string Out;
  std::string Err;
};

// Runs the built tolvink-cli with these arguments (no shell involved).
TCliResult RunCli(const std::vector<std::string>& arguments);

}  // namespace testsupport
