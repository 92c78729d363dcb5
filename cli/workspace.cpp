// tolvink-cli workspace: the channels a workspace or Gating-ML file refers to, and, with
// the experiment's files, which sample is which file and which references no channel
// carries.
#include <filesystem>
#include <string>
#include <vector>

#include "batch/panel/panel.h"
#include "batch/workspace/workspace.h"
#include "batch/workspace/workspacematch.h"
#include "batch/workspace/workspaceplan.h"
#include "cli/cli.h"

namespace {

std::vector<std::string> FileArguments(const TCommandLine& commandLine) {
  std::vector<std::string> paths = commandLine.AllOptions("--files");
  if (paths.empty() && commandLine.Positional.size() > 1) {
    throw EUsageError("workspace takes one workspace; name the experiment's files after --files");
  }
  paths.insert(paths.end(), commandLine.Positional.begin() + 1, commandLine.Positional.end());
  return paths;
}

std::string ReferenceLine(const TReferenceReport& reference) {
  std::string line = "  " + Escape(reference.Value) + ": " + (reference.Compensated ? "compensated " : "raw ") +
                     Escape(reference.Channel) + ", " + Escape(reference.Where);
  if (!reference.Sample.empty()) line += " (sample " + Escape(reference.Sample) + ")";
  if (reference.Broken) line += ": broken, no channel carries it";
  return line;
}

}  // namespace

int RunWorkspace(const TCommandLine& commandLine) {
  if (commandLine.Positional.empty()) throw EUsageError("workspace takes a workspace or Gating-ML file");
  const std::string& path = commandLine.Positional[0];
  const std::vector<std::string> filePaths = FileArguments(commandLine);
  std::vector<TExperimentFile> files;
  for (const TFoundFile& found : FindFcsFiles(filePaths)) {
    files.push_back(found.Error.empty() ? ReadExperimentFile(found.Path) : TExperimentFile{found.Path, {}, {}, found.Error});
  }
  const TWorkspace workspace = ReadWorkspace(path);
  const TWorkspaceReport report = ReportWorkspace(workspace, files);
  int status = 0;
  const auto counted = [](size_t count, const std::string& what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
  };
  const std::string kind = workspace.HasSamples ? "a workspace with " + counted(workspace.Samples.size(), "sample")
                                                : std::string("a Gating-ML file");
  WriteLine(Escape(path) + ": " + kind + ", " + counted(report.References.size(), "channel reference"));
  for (const TExperimentFile& file : files) {
    if (file.Error.empty()) continue;
    WriteLine(Escape(file.Path) + ": Error : " + file.Error);
    status = 1;
  }
  if (workspace.HasSamples) {
    WriteLine("Samples:");
    for (size_t s = 0; s < workspace.Samples.size(); ++s) {
      const int32_t file = report.FileOfSample[s];
      std::string line = "  " + Escape(workspace.Samples[s].Name) + ": ";
      if (file >= 0) {
        line += Escape(files[static_cast<size_t>(file)].Path);
      } else if (filePaths.empty()) {
        line += Escape(workspace.Samples[s].FileName);
      } else {
        line += "no file matches";
        status = 1;
      }
      WriteLine(line);
    }
  }
  WriteLine("References:");
  size_t broken = 0;
  for (const TReferenceReport& reference : report.References) {
    WriteLine(ReferenceLine(reference));
    broken += reference.Broken ? 1 : 0;
  }
  if (broken > 0) {
    WriteLine(std::to_string(broken) + " broken already");
    status = 1;
  }
  return status;
}
