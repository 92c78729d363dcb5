// Finding the experiment's files among the paths a user gives.
#pragma once

#include <string>
#include <vector>

#include "fcs/os/system.h"

// A file named by the user, or found in a folder the user named.
struct TFoundFile {
  // As given, or the folder as given joined with the names below it by the system's own
  // separator ("exp\day2\c.LMD" on Windows); the messages of Error name it so too.
  std::string Path;
  std::string Relative;  // below that folder, "/" between its folders on every system; or the file's own name
  std::string Error;     // why the search could not read it (a folder it could not list)
  std::vector<std::string> AlsoAt;  // other paths given that reach the same file
};

// The files of paths in order: a file as given (whatever it holds, so that one that
// cannot be read is still listed); a folder searched recursively, in path order, for
// regular files that begin as the files the library opens do ("FCS" or "ACS",
// THeader::HasMagic), passing over the temporary files of saves ("*.tmp"), and listing
// every file or folder in it that cannot be read (as failed). A path that does not exist
// is listed as a file. A file reached by two paths (a link, a
// folder given twice, a hard link) is listed once, at the first, with the others in AlsoAt.
// Files are opened and told apart through system; folders are listed by the standard
// library, which only reads them.
std::vector<TFoundFile> FindFcsFiles(const std::vector<std::string>& paths, TSystem& system = DefaultSystem());

// The path the copy of a file found (TFoundFile::Relative) takes in outFolder: one
// separator, the system's own, throughout ("out\day2\c.LMD" on Windows), as every path
// the programs print is spelled there.
std::string CopyPath(const std::string& outFolder, const std::string& relative);

// The temporary name a save of path writes, when something stands there already (and the
// save would fail); else "". Asks system.
std::string SaveLeftover(const std::string& path, TSystem& system = DefaultSystem());
