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
  // The absolute path the program makes of that relative name: its current folder (this
  // folder, as the system reports it) joined with the name, as this system spells it. What a
  // manifest records. The file need not exist.
  std::string Absolute(const std::string& name) const;
  // The absolute path a save resolves the file of that relative name to (links and "..", as
  // the system resolves them): what a journal records. The file must exist.
  std::string Resolved(const std::string& name) const;

  // tolvink-cli run in this folder (RunCli with the folder as its working folder).
  TCliResult Run(const std::vector<std::string>& arguments) const;
  // CliMain run in this folder (RunCliInProcess with the folder as its working folder).
  TCliResult RunInProcess(const std::vector<std::string>& arguments, const TCliSettings& settings) const;

private:
  TTempDir dir_;
};

// A path as the program prints it: escaped as numeric's Escape escapes names, so that each
// "\" of a Windows path is printed doubled.
std::string PrintedPath(const std::string& path);

}  // namespace testsupport
