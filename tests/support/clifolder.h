// A temporary folder that a test's runs of tolvink-cli start in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "tests/support/clirun.h"
#include "tests/support/fcsbuilder.h"

namespace testsupport {

// A test names its files relative to this folder ("exp/a.fcs", with "/" between folders),
// as the program is given them and prints them back: the same text on every system, where
// absolute temporary paths differ (a drive and "\" on Windows). This process, whose own
// current folder is another, reaches the same files through At. The folder and all in it
// go with the object.
class TCliFolder {
public:
  const std::filesystem::path& Path() const { return dir_.Path(); }

  // Writes bytes to the file of that relative name (its folders must exist) and returns the name.
  std::string Write(const std::string& name, const std::string& bytes) const;
  // Makes the folder of that relative name and those above it, and returns the name.
  std::string MakeFolder(const std::string& name) const;
  // The file of that relative name, for this process.
  std::string At(const std::string& name) const;
  // The absolute path a run resolves the file of that relative name to (what a journal or a
  // manifest records, and an undo or a verify prints), in the program's print of a path:
  // escaped as numeric's Escape escapes it, so a "\" of Windows is doubled. The file must exist.
  std::string Resolved(const std::string& name) const;

  // tolvink-cli run in this folder (RunCli with the folder as its working folder).
  TCliResult Run(const std::vector<std::string>& arguments) const;
  // CliMain run in this folder (RunCliInProcess with the folder as its working folder).
  TCliResult RunInProcess(const std::vector<std::string>& arguments, const TCliSettings& settings) const;

private:
  TTempDir dir_;
};

}  // namespace testsupport
