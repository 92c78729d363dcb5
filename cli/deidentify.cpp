// tolvink-cli deidentify: de-identified copies of a study under a new folder. The plan is
// batch/deid's (PlanDeidentify) and so is the writing (WriteDeidentified); this file
// parses, prints and sets the exit status. It writes no journal: the originals are only read.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "batch/deid/deidplan.h"
#include "batch/deid/deidwrite.h"
#include "batch/deid/profile.h"
#include "batch/panel/findfiles.h"
#include "batch/plan/fileresult.h"
#include "cli/cli.h"
#include "cli/console.h"
#include "cli/progressbar.h"

namespace {

void WriteError(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Each line of text on standard error: a plan's stops, one to a line.
void WriteErrorLines(const std::string& text) {
  size_t begin = 0;
  while (begin <= text.size()) {
    const size_t end = std::min(text.find('\n', begin), text.size());
    WriteError(Escape(text.substr(begin, end - begin)));
    begin = end + 1;
  }
}

// "sample-0001.fcs: Saved to ...", with what the library reported before it. A copy is
// named by its new name alone: the original's path may hold what the run removes (a folder
// named after a patient), and output is pasted into tickets and logs; the key file, kept
// apart, maps each copy to its original.
void PrintResult(const std::string& newName, const TFileResult& result, TRunTally& tally) {
  for (const std::string& message : result.Messages) WriteError(Escape(newName) + ": " + Escape(message));
  WriteLine(Escape(newName) + ": " + OutcomeText(result));
  tally.Add(result);
}

}  // namespace

int RunDeidentify(const TCommandLine& commandLine) {
  if (commandLine.Positional.empty()) throw EUsageError("deidentify takes one PATH or more");
  const std::optional<std::string> out = commandLine.Option("--out");
  if (!out) throw EUsageError("deidentify needs --out DIR: it writes copies there, never in place");
  TSystem& system = *commandLine.Settings.System;
  const TDeidProfile profile = ProfileArgument(commandLine);
  TDeidOptions options;
  options.RenameFiles = commandLine.Option("--rename-files").has_value();

  const TInterruptStop interrupt;
  const TDeidPlan plan = PlanDeidentify(FindFcsFiles(commandLine.Positional, system), commandLine.AllOptions("--workspace"),
                                        profile, options, TPseudonyms(), system);
  if (!plan.Stops.empty()) {
    for (const std::string& stop : plan.Stops) WriteErrorLines(stop);
    WriteError("Nothing was written; scan lists every finding");
    return 1;
  }
  if (TInterruptStop::Requested()) {
    WriteError("Stopped before anything was written");
    return kInterruptedExit;
  }

  TProgressBar bar;
  size_t reported = 0;
  TDeidWriteOptions write;
  write.OutFolder = *out;
  write.KeyFile = commandLine.Option("--key").value_or("");
  write.System = &system;
  write.StopRequested = [] { return TInterruptStop::Requested(); };
  write.OnFile = [&](size_t index, const TFileResult&) {
    bar.Draw(index + 1, plan.Files.size());
    if (++reported == commandLine.Settings.InterruptAfterFiles) TInterruptStop::Interrupt();
  };
  const TDeidWriteResult result = WriteDeidentified(plan, write);
  bar.Clear();
  if (result.Stopped) {
    WriteError("Stopped; what was written under " + Escape(*out) + " is removed" +
               (result.Error.empty() ? "" : ", but " + Escape(result.Error)));
    return kInterruptedExit;
  }
  if (!result.Error.empty()) {
    WriteErrorLines("Error : " + result.Error);
    return 1;
  }
  TRunTally files;
  for (size_t i = 0; i < result.Files.size(); ++i) {
    PrintResult(plan.Files[i].NewName, result.Files[i], files);
  }
  WriteLine(files.Summary(plan.Files.size()));
  TRunTally workspaces;
  for (size_t i = 0; i < result.Workspaces.size(); ++i) {
    PrintResult(plan.Workspaces[i].NewName, result.Workspaces[i], workspaces);
  }
  WriteError("Manifest: " + Escape(*out) + "/" + kDeidManifestName + "; report: " + Escape(*out) + "/" + kDeidReportName);
  if (!write.KeyFile.empty()) WriteError("Key file (keep it apart from the copies): " + Escape(write.KeyFile));
  return result.Complete(plan.Files.size(), plan.Workspaces.size()) ? 0 : 1;
}
