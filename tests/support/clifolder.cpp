#include "tests/support/clifolder.h"

#include "numeric/common.h"

namespace testsupport {

std::string TCliFolder::Write(const std::string& name, const std::string& bytes) const {
  dir_.Write(name, bytes);
  return name;
}

std::string TCliFolder::MakeFolder(const std::string& name) const {
  std::filesystem::create_directories(dir_.Path() / name);
  return name;
}

std::string TCliFolder::At(const std::string& name) const { return (dir_.Path() / name).string(); }

std::string TCliFolder::Absolute(const std::string& name) const {
  return (std::filesystem::canonical(dir_.Path()) / name).lexically_normal().string();
}

std::string TCliFolder::Resolved(const std::string& name) const {
  return std::filesystem::canonical(dir_.Path() / name).string();
}

TCliResult TCliFolder::Run(const std::vector<std::string>& arguments) const {
  return RunCli(arguments, {.WorkingFolder = dir_.Path()});
}

TCliResult TCliFolder::RunInProcess(const std::vector<std::string>& arguments, const TCliSettings& settings) const {
  return RunCliInProcess(arguments, settings, {.WorkingFolder = dir_.Path()});
}

std::string PrintedPath(const std::string& path) { return Escape(path); }

}  // namespace testsupport
