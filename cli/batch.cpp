// tolvink-cli panel, apply and undo: many files at once. The work is the batch layer's;
// this file parses, prints, draws a bar and turns Ctrl-C into a stop between files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <stdexcept>

#include "batch/apply.h"
#include "batch/errors.h"
#include "batch/journal.h"
#include "batch/mapping.h"
#include "batch/panel.h"
#include "cli/cli.h"
#include "cli/progressbar.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnInterrupt(int) { stopRequested = 1; }

// While it lives, Ctrl-C asks the run to stop before the next file instead of killing it.
class TInterruptStop {
public:
  TInterruptStop() {
    stopRequested = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_);
  }
  ~TInterruptStop() { ::sigaction(SIGINT, &previous_, nullptr); }
  TInterruptStop(const TInterruptStop&) = delete;
  TInterruptStop& operator=(const TInterruptStop&) = delete;

  static bool Requested() { return stopRequested != 0; }

private:
  struct sigaction previous_ {};
};

// Exit status of a run that Ctrl-C stopped, as the shell reports a process it interrupted.
constexpr int kInterrupted = 128 + SIGINT;

std::string Count(size_t count, const std::string& what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

void WriteError(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::vector<std::string> Paths(const TCommandLine& commandLine, size_t first, const std::string& what) {
  if (commandLine.Positional.size() <= first) throw EUsageError(commandLine.Command + " takes " + what);
  return {commandLine.Positional.begin() + static_cast<std::ptrdiff_t>(first), commandLine.Positional.end()};
}

// The panel of paths, or nothing when Ctrl-C stopped the reading (said on standard error).
std::optional<TPanel> ReadWithBar(const std::vector<std::string>& paths) {
  const std::vector<TFoundFile> found = FindFcsFiles(paths);
  TProgressBar bar;
  TPanel panel = ReadPanel(found, [&](size_t done, size_t total) {
    bar.Draw(done, total);
    return !TInterruptStop::Requested();
  });
  bar.Clear();
  if (panel.Files.size() < found.size()) {
    WriteError("Stopped after reading " + std::to_string(panel.Files.size()) + " of " + std::to_string(found.size()) +
               " files; nothing was written");
    return std::nullopt;
  }
  return panel;
}

std::string FileList(const TPanel& panel, const std::vector<size_t>& files) {
  std::string text;
  for (const size_t f : files) text += (text.empty() ? "" : ", ") + Escape(panel.Files[f].Path);
  return text;
}

std::string NameList(const std::vector<std::string>& names, const char* separator) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : separator) + Escape(name);
  return text;
}

void PrintDifference(const TPanel& panel, const TDifference& difference) {
  switch (difference.Kind) {
    case TDifferenceKind::Spelling:
      WriteLine(std::string("  spelling of ") + (difference.Field == TNameField::Short ? "short" : "long") +
                " names: " + NameList(difference.Names, " / ") + " (suggested: " + Escape(difference.Suggestion) + ")");
      break;
    case TDifferenceKind::Label:
      WriteLine("  label: short name " + Escape(difference.Shared) + " has the long names \"" +
                NameList(difference.Names, "\" / \"") + "\"");
      break;
    case TDifferenceKind::ShortName:
      WriteLine("  short name: long name " + Escape(difference.Shared) + " has the short names " +
                NameList(difference.Names, " / "));
      break;
    case TDifferenceKind::Layout:
      WriteLine("  layout: group " + std::to_string(difference.Group + 1) + ": " + difference.Detail +
                " (a rename cannot fix this)");
      WriteLine("    " + FileList(panel, panel.Groups[difference.Group].Files));
      return;
  }
  for (size_t n = 0; n < difference.Names.size(); ++n) {
    WriteLine("    \"" + Escape(difference.Names[n]) + "\": " + FileList(panel, difference.NameFiles[n]));
  }
}

// Creates path with text, refusing to replace a file there: it may be a mapping already edited.
void WriteNewFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::runtime_error(errno == EEXIST ? path + " exists already; name another file"
                                             : "Cannot create " + path + ": " + std::strerror(errno));
  }
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t result = ::write(fd, text.data() + written, text.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) break;
    written += static_cast<size_t>(result);
  }
  const bool closed = ::close(fd) == 0;
  if (written < text.size() || !closed) throw std::runtime_error("Cannot write " + path + ": " + std::strerror(errno));
}

// Counts of each outcome, for the summary line.
struct TTally {
  size_t Saved = 0;
  size_t Unchanged = 0;
  size_t Skipped = 0;
  size_t Failed = 0;

  void Add(const TFileResult& result) {
    switch (result.Outcome) {
      case TFileOutcome::Saved: ++Saved; break;
      case TFileOutcome::Unchanged: ++Unchanged; break;
      case TFileOutcome::Skipped: ++Skipped; break;
      case TFileOutcome::Failed: ++Failed; break;
    }
  }

  std::string Summary(size_t total) const {
    std::string text = std::to_string(Saved) + " saved, " + std::to_string(Unchanged) + " unchanged, ";
    if (Skipped > 0) text += std::to_string(Skipped) + " skipped, ";
    text += std::to_string(Failed) + " failed";
    const size_t done = Saved + Unchanged + Skipped + Failed;
    if (done < total) text += "; stopped after " + std::to_string(done) + " of " + std::to_string(total) + " files";
    return text;
  }
};

// Prints one file's line and the library's messages about it.
void ReportFile(const std::string& path, const TFileResult& result, TTally& tally, TProgressBar& bar) {
  bar.Clear();
  for (const std::string& message : result.Messages) WriteError(Escape(path) + ": " + message);
  WriteLine(Escape(path) + ": " + OutcomeText(result));
  std::fflush(stdout);
  tally.Add(result);
}

using TStopRequested = std::function<bool()>;
using TOnFile = std::function<void(size_t fileIndex, const TFileResult& result)>;

// Runs apply or undo over files with a progress bar, a line for each file and a summary;
// Ctrl-C stops it between files. The exit status: 130 when stopped, 1 when any file failed
// or was skipped.
int RunEachFile(const std::vector<std::string>& files,
                const std::function<void(const TStopRequested& stop, const TOnFile& onFile)>& run) {
  TTally tally;
  TProgressBar bar;
  run([] { return TInterruptStop::Requested(); },
      [&](size_t index, const TFileResult& result) {
        ReportFile(files[index], result, tally, bar);
        bar.Draw(index + 1, files.size());
      });
  bar.Clear();
  WriteLine(tally.Summary(files.size()));
  if (TInterruptStop::Requested()) return kInterrupted;
  return tally.Failed + tally.Skipped > 0 ? 1 : 0;
}

std::string NamePair(const TPanelParameter& names) { return Escape(names.ShortName) + " / " + Escape(names.LongName); }

int PrintDryRun(const std::vector<TFilePlan>& plans) {
  int status = 0;
  for (const TFilePlan& plan : plans) {
    if (!plan.Error.empty()) {
      WriteLine(Escape(plan.Path) + ": Error : " + plan.Error);
      status = 1;
      continue;
    }
    if (plan.Changes.empty()) {
      WriteLine(Escape(plan.Path) + ": Unchanged");
      continue;
    }
    WriteLine(Escape(plan.Path) + ":");
    for (const TNameChange& change : plan.Changes) {
      WriteLine("  " + std::to_string(change.ParNumber) + ": " + NamePair(change.Old) + " -> " + NamePair(change.New));
    }
  }
  return status;
}

}  // namespace

int RunPanel(const TCommandLine& commandLine) {
  const TInterruptStop interrupt;
  const std::optional<TPanel> read = ReadWithBar(Paths(commandLine, 0, "one PATH or more"));
  if (!read) return kInterrupted;
  const TPanel& panel = *read;
  size_t failed = 0;
  for (const TPanelFile& file : panel.Files) failed += file.Failed() ? 1 : 0;
  WriteLine(Count(panel.Files.size(), "file") + ": " + std::to_string(panel.Files.size() - failed) + " read, " +
            std::to_string(failed) + " failed");
  for (size_t g = 0; g < panel.Groups.size(); ++g) {
    const TPanelGroup& group = panel.Groups[g];
    WriteLine("Group " + std::to_string(g + 1) + ": " + Count(group.Files.size(), "file") + ", " +
              Count(group.ShortNames.size(), "channel") + ": " + NameList(group.ShortNames, ", "));
    for (const size_t f : group.Files) WriteLine("  " + Escape(panel.Files[f].Path));
  }
  // Files that open only under rules past the standard: a lab sees which of its files are
  // off-standard before renaming them.
  bool tolerantHeading = false;
  for (const TPanelFile& file : panel.Files) {
    if (file.Failed() || !file.Tolerances.Any()) continue;
    if (!std::exchange(tolerantHeading, true)) WriteLine("Read past the standard:");
    WriteLine("  " + Escape(file.Path) + ": " + Tolerated(file.Tolerances));
  }
  if (failed > 0) {
    WriteLine("Failed:");
    for (const TPanelFile& file : panel.Files) {
      if (file.Failed()) WriteLine("  " + Escape(file.Path) + ": Error : " + file.Error);
    }
  }
  WriteLine(panel.Differences.empty() ? "No differences" : "Differences:");
  for (const TDifference& difference : panel.Differences) PrintDifference(panel, difference);
  if (const auto output = commandLine.Option("-o")) {
    WriteNewFile(*output, PanelMapping(panel));
    WriteError("Mapping written to " + *output);
  }
  return failed > 0 ? 1 : 0;
}

int RunApply(const TCommandLine& commandLine) {
  const std::vector<std::string> paths = Paths(commandLine, 1, "MAPPING and one PATH or more");
  const std::string& mappingPath = commandLine.Positional[0];
  const bool dryRun = commandLine.Option("--dry-run").has_value();
  const std::string outFolder = commandLine.Option("--out").value_or("");
  if (!outFolder.empty() && commandLine.Option("--journal")) {
    throw EUsageError("--journal goes with a save in place; copies under --out leave the originals to undo nothing");
  }
  const TInterruptStop interrupt;
  const TMapping mapping = ReadMapping(mappingPath);
  const std::optional<TPanel> panel = ReadWithBar(paths);
  if (!panel) return kInterrupted;
  const std::vector<TFilePlan> plans = PlanNames(mapping, *panel, mappingPath);
  if (dryRun) return PrintDryRun(plans);

  std::unique_ptr<TJournalWriter> journal;
  if (outFolder.empty()) {
    const std::string journalPath =
        commandLine.Option("--journal").value_or(DefaultJournalName(mappingPath, static_cast<int64_t>(std::time(nullptr))));
    journal = std::make_unique<TJournalWriter>(journalPath);
    WriteError("Journal: " + journalPath);
  }
  std::vector<std::string> files;
  for (const TFilePlan& plan : plans) files.push_back(plan.Path);
  return RunEachFile(files, [&](const TStopRequested& stop, const TOnFile& onFile) {
    ApplyPlan(plans, {.OutFolder = outFolder, .Journal = journal.get(), .StopRequested = stop, .OnFile = onFile});
  });
}

int RunUndo(const TCommandLine& commandLine) {
  if (commandLine.Positional.size() != 1) throw EUsageError("undo takes exactly one JOURNAL");
  const TInterruptStop interrupt;
  const std::vector<TJournalEntry> entries = ReadJournal(commandLine.Positional[0]);
  std::vector<std::string> files;
  for (const TJournalEntry& entry : entries) files.push_back(entry.Path);
  return RunEachFile(files, [&](const TStopRequested& stop, const TOnFile& onFile) {
    UndoJournal(entries, {.StopRequested = stop, .OnFile = onFile});
  });
}
