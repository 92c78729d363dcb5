// Paths as this system spells them, for tests whose expectations name absolute paths, and
// what its file system can make.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// An absolute path of this system for a POSIX one such as "/data/a.fcs": the same on POSIX,
// on a drive there on Windows ("C:/data/a.fcs"), kept with forward slashes as a journal may
// hold it. The path need not exist.
std::string PlatformAbsolute(const std::string& posixPath);

// Whether the program can make a symbolic link in folder here, tried through the system seam
// the program uses (the link is removed again). Windows lets an unprivileged user make one
// in developer mode; Wine cannot make one at all. A test whose point is a link skips without.
bool CanMakeSymbolicLinks(const std::filesystem::path& folder);

// The reason a test skips when CanMakeSymbolicLinks is false, naming what needs the link.
std::string NoSymbolicLinksMessage(const std::string& whatNeedsOne);

}  // namespace testsupport
