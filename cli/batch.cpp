// tolvink-cli panel, apply and undo: many files at once. A run's policy is batch/run's
// (TApplyRun, TUndoRun), the same the panel window calls; this file parses, prints, draws a
// bar and turns Ctrl-C into a stop between files.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <stdexcept>

#include "batch/journal/journal.h"
#include "batch/journal/journalfolder.h"
#include "batch/names/vocabulary.h"
#include "batch/panel/panel.h"
#include "batch/panel/paneljson.h"
#include "batch/plan/mapping.h"
#include "batch/plan/panelexport.h"
#include "batch/plan/plan.h"
#include "batch/run/applyrun.h"
#include "batch/run/repairrun.h"
#include "batch/run/undorun.h"
#include "batch/text/errors.h"
#include "batch/workspace/workspace.h"
#include "batch/workspace/workspaceplan.h"
#include "cli/cli.h"
#include "cli/console.h"
#include "cli/progressbar.h"
#include "fcs/os/file.h"
#include "fcs/os/utf8path.h"
#include "numeric/common.h"

namespace {

constexpr int kInterrupted = kInterruptedExit;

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
// With a vocabulary, the panel has the differences it tells apart.
std::optional<TPanel> ReadWithBar(const std::vector<std::string>& paths, const TVocabulary* vocabulary = nullptr) {
  const std::vector<TFoundFile> found = FindFcsFiles(paths);
  TProgressBar bar;
  const TPanelProgress progress = [&](size_t done, size_t total) {
    bar.Draw(done, total);
    return !TInterruptStop::Requested();
  };
  TPanel panel = vocabulary != nullptr ? ReadPanel(found, *vocabulary, progress) : ReadPanel(found, progress);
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

// The files of a difference as a person reads them at a hundred files: the few files
// themselves, else the groups they make up whole ("group 2 (4 files)"), else how many of
// each group.
std::string FilesText(const TPanel& panel, const std::vector<size_t>& files) {
  constexpr size_t kFewFiles = 2;
  if (files.size() <= kFewFiles) return FileList(panel, files);
  const std::set<size_t> chosen(files.begin(), files.end());
  std::vector<std::pair<size_t, size_t>> groups;  // group -> files of it chosen
  bool whole = true;
  for (size_t g = 0; g < panel.Groups.size(); ++g) {
    const auto& groupFiles = panel.Groups[g].Files;
    const auto count = static_cast<size_t>(
        std::count_if(groupFiles.begin(), groupFiles.end(), [&](size_t f) { return chosen.contains(f); }));
    if (count == 0) continue;
    groups.emplace_back(g, count);
    whole = whole && count == groupFiles.size();
  }
  std::string text;
  if (whole) {
    text = groups.size() == 1 ? "group " : "groups ";
    for (size_t i = 0; i < groups.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(groups[i].first + 1);
    return text + " (" + Count(files.size(), "file") + ")";
  }
  text = Count(files.size(), "file") + ": ";
  for (size_t i = 0; i < groups.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(groups[i].second) + " of group " + std::to_string(groups[i].first + 1);
  }
  return text;
}

const char* KindName(TDifferenceKind kind) {
  switch (kind) {
    case TDifferenceKind::Spelling: return "spelling";
    case TDifferenceKind::Label: return "label";
    case TDifferenceKind::ShortName: return "short name";
    case TDifferenceKind::Layout: return "layout";
    case TDifferenceKind::Synonym: return "synonym";
    case TDifferenceKind::ReporterSpelling: return "reporter spelling";
    case TDifferenceKind::MissingLabel: return "missing label";
    case TDifferenceKind::Pattern: return "pattern";
  }
  return "";
}

// One line: the differences by kind, how many a rename can fix (all but layouts) and how
// many come with a suggested rename.
std::string DifferenceSummary(const TPanel& panel) {
  std::vector<std::pair<TDifferenceKind, size_t>> kinds;
  size_t renameFixes = 0;
  size_t suggested = 0;
  for (const TDifference& difference : panel.Differences) {
    auto known = std::find_if(kinds.begin(), kinds.end(), [&](const auto& entry) { return entry.first == difference.Kind; });
    if (known == kinds.end()) known = kinds.insert(kinds.end(), {difference.Kind, 0});
    ++known->second;
    renameFixes += difference.Kind == TDifferenceKind::Layout ? 0 : 1;
    suggested += difference.Fixes.empty() ? 0 : 1;
  }
  std::string text = "Summary: " + Count(panel.Differences.size(), "difference") + " (";
  for (size_t i = 0; i < kinds.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(kinds[i].second) + " " + KindName(kinds[i].first);
  }
  return text + "); a rename can fix " + std::to_string(renameFixes) + ", " + std::to_string(suggested) +
         " with a suggestion";
}

std::string NameList(const std::vector<std::string>& names, const char* separator) {
  std::string text;
  for (size_t n = 0; n < names.size(); ++n) text += (n == 0 ? "" : separator) + Escape(names[n]);
  return text;
}

void PrintDifference(const TPanel& panel, const TDifference& difference) {
  switch (difference.Kind) {
    case TDifferenceKind::Spelling: {
      // Tools find the time channel by its short name, so -o's mapping never renames it
      // unasked; the line says so rather than suggest what the mapping then leaves out.
      const bool renamesTime =
          difference.Field == TNameField::Short &&
          std::any_of(difference.Names.begin(), difference.Names.end(), [&](const std::string& name) {
            return RenamesTimeByName(name, difference.Suggestion);
          });
      WriteLine(std::string("  spelling of ") + (difference.Field == TNameField::Short ? "short" : "long") +
                " names: " + NameList(difference.Names, " / ") + " (suggested: " + Escape(difference.Suggestion) +
                (renamesTime ? ", which renames the time channel: left out of -o's mapping" : "") + ")");
      break;
    }
    case TDifferenceKind::Label:
      WriteLine("  label: short name " + Escape(difference.ShortName) + " has the long names \"" +
                NameList(difference.Names, "\" / \"") + "\"");
      break;
    case TDifferenceKind::ShortName:
      WriteLine("  short name: long name " + Escape(difference.LongName) + " has the short names " +
                NameList(difference.Names, " / "));
      break;
    case TDifferenceKind::Layout:
      WriteLine("  layout: group " + std::to_string(*difference.Group + 1) + ": " + difference.Detail +
                " (a rename cannot fix this)");
      WriteLine("    " + FilesText(panel, panel.Groups[*difference.Group].Files));
      return;
    case TDifferenceKind::Synonym:
      WriteLine("  synonym: " + Escape(difference.ShortName) + " is labelled \"" + NameList(difference.Names, "\" / \"") +
                "\" (suggested: \"" + Escape(difference.Suggestion) + "\")");
      break;
    case TDifferenceKind::ReporterSpelling: {
      // Reporter spellings found among the long names' spellings share no one channel.
      const std::string names = difference.Field == TNameField::Short ? "short names"
                                : difference.ShortName.empty()         ? "labels"
                                                                        : "the labels of " + Escape(difference.ShortName);
      WriteLine("  reporter spelling of " + names + ": \"" + NameList(difference.Names, "\" / \"") +
                "\" (suggested: \"" + Escape(difference.Suggestion) + "\")");
      break;
    }
    case TDifferenceKind::MissingLabel:
      WriteLine("  missing label: " + Escape(difference.ShortName) + " is labelled \"" + Escape(difference.Suggestion) +
                "\" in every file that labels it (suggested: \"" + Escape(difference.Suggestion) + "\")");
      break;
    case TDifferenceKind::Pattern:
      WriteLine("  pattern: " + Escape(difference.Detail) + " (suggested: the labels" +
                std::string(difference.NameFiles.front().size() == 1 ? " 1 file has" : " most files have") + ")");
      WriteLine("    channels: " + NameList(difference.Channels, ", "));
      break;
  }
  for (size_t n = 0; n < difference.Names.size(); ++n) {
    WriteLine("    \"" + Escape(difference.Names[n]) + "\": " + FilesText(panel, difference.NameFiles[n]));
  }
}

// Prints one file's line and the library's messages about it.
void ReportFile(const std::string& path, const TFileResult& result, TRunTally& tally, TProgressBar& bar) {
  bar.Clear();
  for (const std::string& message : result.Messages) WriteError(Escape(path) + ": " + message);
  WriteLine(Escape(path) + ": " + OutcomeText(result));
  std::fflush(stdout);
  tally.Add(result);
}

std::string NamePair(const TPanelParameter& names) { return Escape(names.ShortName) + " / " + Escape(names.LongName); }

// What each rule of a rules mapping renames: its parameters and files, then each distinct
// change once with the number of files it is made in, so a pattern's reach is seen before
// anything is written.
void PrintRuleHits(const TMapping& mapping, const std::vector<TRuleHit>& hits) {
  WriteLine("Rules:");
  for (const TMappingRow& rule : mapping.Rows) {
    std::vector<std::pair<TNameChange, std::set<size_t>>> changes;
    std::set<size_t> files;
    size_t parameters = 0;
    for (const TRuleHit& hit : hits) {
      if (hit.LineNumber != rule.LineNumber) continue;
      ++parameters;
      files.insert(hit.File);
      const TNameChange change{0, hit.Old, hit.New};
      auto known = std::find_if(changes.begin(), changes.end(), [&](const auto& entry) { return entry.first == change; });
      if (known == changes.end()) known = changes.insert(changes.end(), {change, {}});
      known->second.insert(hit.File);
    }
    WriteLine("  line " + std::to_string(rule.LineNumber) + (rule.IsRegex() ? " (regex)" : "") + ": " +
              (parameters == 0 ? std::string("hits nothing")
                               : Count(parameters, "parameter") + " in " + Count(files.size(), "file")));
    for (const auto& [change, changeFiles] : changes) {
      WriteLine("    " + NamePair(change.Old) + " -> " + NamePair(change.New) + ": " + Count(changeFiles.size(), "file"));
    }
  }
}

void PrintLeftovers(const TWorkspacePlan& plan) {
  for (const std::string& leftover : plan.Leftovers) {
    WriteLine("  still holds an old name (not changed): " + Escape(leftover));
  }
}

// Each reference that will change, each that cannot, each left without a channel.
int PrintWorkspaceDryRun(const std::vector<TWorkspacePlan>& plans) {
  int status = 0;
  for (const TWorkspacePlan& plan : plans) {
    if (!plan.Error.empty()) {
      WriteLine(Escape(plan.Path) + ": Error : " + plan.Error);
      status = 1;
      continue;
    }
    WriteLine(Escape(plan.Path) + (plan.Changes.empty() && plan.Refusal.empty() ? ": Unchanged" : ":"));
    if (!plan.Refusal.empty()) {
      WriteLine("  refused: " + plan.Refusal);
      status = 1;
    }
    for (const TWorkspaceChange& change : plan.Changes) {
      WriteLine("  " + Escape(change.OldValue) + " -> " + Escape(change.NewValue) + ": " + Escape(change.Where));
    }
    for (const std::string& reason : plan.Unchangeable) WriteLine("  cannot change: " + Escape(reason));
    for (const std::string& broken : plan.Broken) WriteLine("  no channel carries: " + Escape(broken));
    if (!plan.Broken.empty()) status = 1;
    PrintLeftovers(plan);
  }
  return status;
}

// Prints one workspace's line, and after a save the old names it still holds.
void PrintWorkspaceResult(const std::string& path, const TFileResult& result, const TWorkspacePlan* plan) {
  WriteLine(Escape(path) + ": " + OutcomeText(result));
  if (plan && result.IsSaved()) PrintLeftovers(*plan);
}

struct TExportRequest {
  TPanelExportFormat Format = TPanelExportFormat::Catalyst;
  std::string Path;
  TSystem* System = &DefaultSystem();
};

// The --export options, checked before any file is read.
std::vector<TExportRequest> ExportRequests(const TCommandLine& commandLine) {
  std::vector<TExportRequest> requests;
  for (const std::string& value : commandLine.AllOptions("--export")) {
    const size_t equals = value.find('=');
    const auto format = PanelExportFormat(value.substr(0, equals == std::string::npos ? 0 : equals));
    if (!format || equals + 1 >= value.size()) {
      throw EUsageError("--export takes FORMAT=FILE, FORMAT catalyst or cytoexplorer; given \"" + Escape(value) + "\"");
    }
    requests.push_back({*format, value.substr(equals + 1), commandLine.Settings.System});
  }
  if (requests.empty()) {
    if (commandLine.Option("--allow-differences")) throw EUsageError("--allow-differences goes with --export");
    if (commandLine.Option("--mapping")) throw EUsageError("--mapping goes with --export");
  }
  return requests;
}

// Writes the exports of the panel as the mapping (when given) would name its files; false,
// with the differences named, when a rename could still fix some and they are not allowed.
bool ExportPanel(const TPanel& panel, const TVocabulary& vocabulary, const std::vector<TExportRequest>& requests,
                 const std::optional<std::string>& mappingPath, const std::optional<TMapping>& mapping,
                 bool allowDifferences) {
  const TPanel harmonised =
      mapping ? HarmonisedPanel(panel, PlanNames(*mapping, panel, *mappingPath), vocabulary) : panel;
  const std::vector<std::string> fixable = RenameFixableDifferences(harmonised);
  if (!fixable.empty() && !allowDifferences) {
    WriteError("Not exported: a rename can fix " + Count(fixable.size(), "difference") + " that remain" +
               (fixable.size() == 1 ? "s" : "") + (mappingPath ? " after the mapping" : "") +
               "; rename them (panel -o, then --mapping or apply) or export with --allow-differences:");
    for (const std::string& line : fixable) WriteError("  " + Escape(line));
    return false;
  }
  const std::vector<TExportChannel> channels = ExportChannels(harmonised, vocabulary);
  for (const TExportRequest& request : requests) {
    // A table already there may have been edited (its marker classes): it is never replaced.
    WriteNewFile(request.Path, PanelExportCsv(request.Format, channels), 0644, *request.System);
    WriteError("Panel written to " + request.Path);
  }
  return true;
}

// The panel as text: the groups, the files read past the standard, notes, failures and
// the differences.
void PrintPanel(const TPanel& panel, size_t failed) {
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
  bool notesHeading = false;
  for (const TPanelFile& file : panel.Files) {
    std::vector<std::string> notes;
    if (!file.AlsoAt.empty()) notes.push_back("also reached as " + NameList(file.AlsoAt, ", ") + "; listed and saved once");
    if (!file.Leftover.empty()) {
      notes.push_back(Escape(file.Leftover) + " stands at its save's temporary name: saving it fails until that is "
                      "moved away");
    }
    if (notes.empty()) continue;
    if (!std::exchange(notesHeading, true)) WriteLine("Notes:");
    for (const std::string& note : notes) WriteLine("  " + Escape(file.Path) + ": " + note);
  }
  if (failed > 0) {
    WriteLine("Failed:");
    for (const TPanelFile& file : panel.Files) {
      if (file.Failed()) WriteLine("  " + Escape(file.Path) + ": Error : " + file.Error);
    }
  }
  WriteError("Vocabulary: " + (panel.VocabularyFiles.empty() ? std::string("none found") : NameList(panel.VocabularyFiles, ", ")));
  WriteLine(panel.Differences.empty() ? "No differences" : "Differences:");
  for (const TDifference& difference : panel.Differences) PrintDifference(panel, difference);
  if (!panel.Differences.empty()) WriteLine(DifferenceSummary(panel));
}

// The progress and stop of a run over files: a progress bar, a line for each file as it
// is done, Ctrl-C asking the run to stop between files.
class TRunReport {
public:
  // interruptAfter: TCliSettings::InterruptAfterFiles.
  TRunReport(std::vector<std::string> files, size_t interruptAfter)
      : files_(std::move(files)), interruptAfter_(interruptAfter) {}

  TRunProgress Progress(const std::vector<std::string>& workspacePaths, const std::vector<TWorkspacePlan>* plans) {
    return {.OnJournal = [](const std::string& path) { WriteError("Journal: " + path); },
            .StopRequested = [] { return TInterruptStop::Requested(); },
            .OnFile =
                [this](size_t index, const TFileResult& result) {
                  ReportFile(files_[index], result, tally_, bar_);
                  bar_.Draw(index + 1, files_.size());
                  if (++reported_ == interruptAfter_) TInterruptStop::Interrupt();
                },
            .OnWorkspace =
                [this, workspacePaths, plans](size_t index, const TFileResult& result) {
                  if (index == 0) FinishFiles();
                  workspaceTally_.Add(result);
                  PrintWorkspaceResult(workspacePaths[index], result, plans ? &(*plans)[index] : nullptr);
                }};
  }

  // The summary line of the files, once, before the workspaces' lines.
  void FinishFiles() {
    if (std::exchange(finished_, true)) return;
    bar_.Clear();
    WriteLine(tally_.Summary(files_.size()));
  }

  // 130 when stopped, 1 when any file or workspace was skipped, failed or not durable.
  int ExitStatus() {
    FinishFiles();
    if (TInterruptStop::Requested()) return kInterrupted;
    return tally_.Complete() && workspaceTally_.Complete() ? 0 : 1;
  }

private:
  std::vector<std::string> files_;
  size_t interruptAfter_;
  size_t reported_ = 0;
  TRunTally tally_;
  TRunTally workspaceTally_;
  TProgressBar bar_;
  bool finished_ = false;
};

}  // namespace

int RunPanel(const TCommandLine& commandLine) {
  const std::vector<std::string> paths = Paths(commandLine, 0, "one PATH or more");
  if (commandLine.Option("--no-fill") && !commandLine.Option("-o")) throw EUsageError("--no-fill goes with -o");
  const std::vector<TExportRequest> exports = ExportRequests(commandLine);
  const std::optional<std::string> mappingPath = commandLine.Option("--mapping");
  const std::optional<TMapping> mapping = mappingPath ? std::optional(ReadMapping(*mappingPath)) : std::nullopt;
  const TVocabulary vocabulary = LoadVocabulary(DefaultVocabularyPlaces(commandLine.AllOptions("--vocabulary")));
  const TInterruptStop interrupt;
  const std::optional<TPanel> read = ReadWithBar(paths, &vocabulary);
  if (!read) return kInterrupted;
  const TPanel& panel = *read;
  size_t failed = 0;
  for (const TPanelFile& file : panel.Files) failed += file.Failed() ? 1 : 0;
  if (commandLine.Option("--json")) {
    const std::string json = PanelJson(panel);
    std::fwrite(json.data(), 1, json.size(), stdout);
  } else {
    PrintPanel(panel, failed);
  }
  if (const auto output = commandLine.Option("-o")) {
    // A mapping already there may have been edited by hand: it is never replaced.
    WriteNewFile(*output, PanelMapping(panel, !commandLine.Option("--no-fill").has_value()), 0644,
                 *commandLine.Settings.System);
    WriteError("Mapping written to " + *output);
  }
  const bool exported = exports.empty() || ExportPanel(panel, vocabulary, exports, mappingPath, mapping,
                                                       commandLine.Option("--allow-differences").has_value());
  return failed > 0 || !exported ? 1 : 0;
}

int PrintDryRun(const std::vector<TFilePlan>& plans, const std::string& outFolder) {
  int status = 0;
  for (const TFilePlan& plan : plans) {
    if (!plan.Error.empty()) {
      WriteLine(Escape(plan.Path) + ": Error : " + plan.Error);
      status = 1;
      continue;
    }
    if (!plan.HasChanges()) {
      WriteLine(Escape(plan.Path) + ": Unchanged");
      continue;
    }
    const std::string destination =
        outFolder.empty() ? "" : " -> " + Escape(Utf8FromPath(PathFromUtf8(outFolder) / PathFromUtf8(plan.Relative)));
    WriteLine(Escape(plan.Path) + destination + ":");
    for (const TNameChange& change : plan.Changes) {
      WriteLine("  " + std::to_string(change.ParNumber) + ": " + NamePair(change.Old) + " -> " + NamePair(change.New));
    }
    for (const TKeywordEdit& edit : plan.KeywordEdits) {
      const auto value = [](const std::optional<std::string>& text) {
        return text ? "\"" + Escape(*text) + "\"" : std::string("(none)");
      };
      WriteLine("  " + Escape(edit.Keyword) + ": " + value(edit.OldValue) + " -> " + value(edit.NewValue));
    }
    if (!plan.TimeChange.empty()) WriteLine("  time channel: " + plan.TimeChange + " (needs --rename-time)");
  }
  return status;
}

TApplySettings ApplySettings(const TCommandLine& commandLine, const std::string& sourceFile) {
  TApplySettings settings;
  settings.OutFolder = commandLine.Option("--out").value_or("");
  settings.JournalPath = commandLine.Option("--journal").value_or("");
  if (!settings.OutFolder.empty() && !settings.JournalPath.empty()) {
    throw EUsageError("--journal goes with a save in place; copies under --out leave the originals to undo nothing");
  }
  settings.Provenance = ProvenanceOptions(commandLine);
  settings.SourceFile = sourceFile;
  settings.System = commandLine.Settings.System;
  settings.JournalFolder = settings.OutFolder.empty() ? JournalFolder() : std::string();
  return settings;
}

int RunApply(const TCommandLine& commandLine) {
  const std::vector<std::string> paths = Paths(commandLine, 1, "MAPPING and one PATH or more");
  const std::string& mappingPath = commandLine.Positional[0];
  const bool dryRun = commandLine.Option("--dry-run").has_value();
  TApplySettings settings = ApplySettings(commandLine, mappingPath);
  settings.WorkspacePaths = commandLine.AllOptions("--workspace");
  if (!settings.OutFolder.empty() && !settings.WorkspacePaths.empty()) {
    throw EUsageError("--workspace goes with a save in place; with --out the workspace would name channels of files "
                      "that were not renamed");
  }
  settings.AllowBrokenReferences = commandLine.Option("--allow-broken-references").has_value();
  const TInterruptStop interrupt;
  const TMapping mapping = ReadMapping(mappingPath);
  const std::optional<TPanel> panel = ReadWithBar(paths);
  if (!panel) return kInterrupted;
  TPlanResult planned = PlanMapping(mapping, *panel, mappingPath);
  TApplyRun run(*panel, std::move(planned.Plans), std::move(settings));
  if (dryRun) {
    run.Check();
    const int fileStatus = PrintDryRun(run.Plans(), run.Settings().OutFolder);
    if (mapping.Form == TMappingForm::Rules) PrintRuleHits(mapping, planned.Hits);
    return std::max(fileStatus, PrintWorkspaceDryRun(run.WorkspacePlans()));
  }
  const bool renameTime = commandLine.Option("--rename-time").has_value();
  if (const std::vector<std::string> changes = run.TimeChanges(); !changes.empty() && !renameTime) {
    throw std::runtime_error(TimeChangeRefusal(changes) + "\n(--rename-time saves them all the same)");
  }
  return RunAndReport(run, commandLine, renameTime);
}

int RunAndReport(TApplyRun& run, const TCommandLine& commandLine, bool renameTime) {
  const TInterruptStop interrupt;
  std::vector<std::string> workspacePaths;
  for (const TWorkspacePlan& plan : run.WorkspacePlans()) workspacePaths.push_back(plan.Path);
  std::vector<std::string> files;
  for (const TFilePlan& plan : run.Plans()) files.push_back(plan.Path);
  TRunReport report(files, commandLine.Settings.InterruptAfterFiles);
  const TApplyOutcome outcome = run.Run(renameTime, report.Progress(workspacePaths, &run.WorkspacePlans()));
  report.FinishFiles();
  if (!outcome.JournalNote.empty()) WriteError("Warning: " + outcome.JournalNote);
  if (AnySavedWithoutProvenance(outcome.Files)) SayOlderVersionsGotNoProvenance();
  return report.ExitStatus();
}

int RunUndo(const TCommandLine& commandLine) {
  const bool last = commandLine.Option("--last").has_value();
  if (last ? !commandLine.Positional.empty() : commandLine.Positional.size() != 1) {
    throw EUsageError("undo takes exactly one JOURNAL, or --last alone");
  }
  TUndoRun run(last ? std::string() : commandLine.Positional[0], JournalFolder(), *commandLine.Settings.System);
  if (last) WriteError("Journal: " + run.JournalPath());
  const TInterruptStop interrupt;
  std::vector<std::string> files;
  for (const TJournalEntry& entry : run.Journal().Entries) files.push_back(entry.Path);
  std::vector<std::string> workspacePaths;
  for (const TWorkspaceEntry& entry : run.Journal().Workspaces) workspacePaths.push_back(entry.Path);
  const bool filesOnly = commandLine.Option("--files-only").has_value();
  TRunReport report(files, commandLine.Settings.InterruptAfterFiles);
  const TUndoOutcome outcome =
      run.Run(report.Progress(workspacePaths, nullptr), filesOnly ? TUndoScope::FilesOnly : TUndoScope::Together);
  report.FinishFiles();
  const bool held = std::any_of(outcome.Files.begin(), outcome.Files.end(), [](const TFileResult& result) {
    return result.Skip == TSkipReason::WorkspaceHeld;
  });
  if (held) {
    WriteError("Files held back: a workspace of the run cannot be put back with them (the line of each says why); "
               "close it in the analysis program and undo again, or undo with --files-only to put the files back "
               "all the same");
  }
  if (!outcome.CutShortLine.empty()) WriteLine(outcome.CutShortLine);
  if (!outcome.RetireNote.empty()) WriteError("Warning: " + outcome.RetireNote);
  return report.ExitStatus();
}

namespace {

// Each plan as RepairPlanLines tells it, after the file's path.
int PrintRepairPlans(const std::vector<TRepairPlan>& plans) {
  int status = 0;
  for (const TRepairPlan& plan : plans) {
    const std::string path = Escape(plan.Path);
    if (!plan.Error.empty()) {
      WriteLine(path + ": Error : " + Escape(plan.Error));
      status = 1;
      continue;
    }
    if (plan.Findings.Findings.empty()) {
      WriteLine(path + ": ok, nothing to mend");
      continue;
    }
    for (const std::string& line : RepairPlanLines(plan)) WriteLine(path + "\t" + line);
    if (plan.Report.AnyRefuseOrMisreadLeft()) status = 1;
  }
  return status;
}

// For each file saved: the fingerprints of what was written, against those read before, and
// what check still finds in it that strict readers refuse or misread.
bool PrintAfterRepair(const std::vector<TRepairPlan>& plans, const TRepairOutcome& outcome) {
  bool left = false;
  for (size_t k = 0; k < outcome.Files.size() && k < plans.size(); ++k) {
    const TFileResult& result = outcome.Files[k];
    if (!result.IsSaved()) continue;
    const std::string path = Escape(plans[k].Path);
    for (size_t d = 0; d < result.Fingerprints.size(); ++d) {
      const bool same = d < plans[k].Before.size() && plans[k].Before[d] == result.Fingerprints[d];
      WriteLine(path + "\t" + std::to_string(d) + "\twritten\tDATA " + result.Fingerprints[d].Data + ", layout " +
                result.Fingerprints[d].Layout + (same ? " (equal to before)" : " (changed)"));
    }
    if (k >= outcome.After.size()) continue;
    for (const TFinding& finding : outcome.After[k].Findings) {
      if (finding.Severity() == TFindingSeverity::Warn) continue;
      left = true;
      WriteLine(path + "\t" + std::to_string(finding.DataSet) + "\tleft\t" + std::string(SeverityName(finding.Severity())) +
                "\t" + std::string(FindingName(finding.Kind)) + "\t" + Escape(finding.Detail));
    }
  }
  return left;
}

}  // namespace

int RunRepair(const TCommandLine& commandLine) {
  const std::vector<std::string> paths = Paths(commandLine, 0, "one PATH or more");
  const bool dryRun = commandLine.Option("--dry-run").has_value();
  TApplySettings settings;
  settings.OutFolder = commandLine.Option("--out").value_or("");
  settings.JournalPath = commandLine.Option("--journal").value_or("");
  if (!settings.OutFolder.empty() && !settings.JournalPath.empty()) {
    throw EUsageError("--journal goes with a repair in place; copies under --out leave the originals to undo nothing");
  }
  settings.System = commandLine.Settings.System;
  settings.JournalFolder = settings.OutFolder.empty() ? JournalFolder() : std::string();
  TRepairOptions mends;
  mends.TrimTot = commandLine.Option("--trim-tot").has_value();
  const TInterruptStop interrupt;
  std::vector<std::string> files;
  std::vector<std::string> relatives;
  for (const TFoundFile& found : FindFcsFiles(paths)) {
    files.push_back(found.Path);
    relatives.push_back(found.Relative);
  }
  TRepairRun run(files, relatives, std::move(settings), mends, [] { return TInterruptStop::Requested(); });
  if (TInterruptStop::Requested()) return kInterrupted;
  if (dryRun) {
    run.Check();
    return PrintRepairPlans(run.Plans());
  }
  const int planStatus = PrintRepairPlans(run.Plans());
  TRunReport report(files, commandLine.Settings.InterruptAfterFiles);
  const TRepairOutcome outcome = run.Run(report.Progress({}, nullptr));
  report.FinishFiles();
  if (!outcome.JournalNote.empty()) WriteError("Warning: " + outcome.JournalNote);
  const bool left = PrintAfterRepair(run.Plans(), outcome);
  const int status = report.ExitStatus();
  if (status != 0) return status;
  return left || planStatus != 0 ? 1 : 0;
}
