#include "batch/run/undorun.h"

#include <algorithm>
#include <optional>

#include "batch/text/errors.h"
#include "batch/journal/journalfolder.h"
#include "batch/run/undo.h"
#include "batch/workspace/workspacesave.h"
#include "numeric/common.h"

namespace {

std::string ChosenJournal(const std::string& journalPath, const std::string& folder, TSystem& system) {
  if (!journalPath.empty()) return journalPath;
  const std::string newest = NewestJournal(folder, system);
  if (newest.empty()) throw EBatchError("There is no journal to undo in " + folder);
  return newest;
}

}  // namespace

bool TUndoOutcome::Complete() const {
  if (Stopped) return false;
  for (const TFileResult& result : Files) {
    if (!result.IsComplete()) return false;
  }
  for (const TFileResult& result : Workspaces) {
    if (!result.IsComplete()) return false;
  }
  return true;
}

TUndoRun::TUndoRun(const std::string& journalPath, std::string journalFolder, TSystem& system)
    : system_(&system),
      journalPath_(ChosenJournal(journalPath, journalFolder, system)),
      journalFolder_(std::move(journalFolder)),
      journal_(ReadJournal(journalPath_, system)) {}

std::vector<size_t> TUndoRun::EntriesOf(const TWorkspaceEntry& workspace) const {
  std::vector<size_t> entries;
  for (size_t e = 0; e < journal_.Entries.size(); ++e) {
    const std::string& path = journal_.Entries[e].Path;
    if (workspace.Files.empty() || std::find(workspace.Files.begin(), workspace.Files.end(), path) !=
                                       workspace.Files.end()) {
      entries.push_back(e);
    }
  }
  return entries;
}

std::vector<THeldWorkspace> TUndoRun::HeldWorkspaces() const {
  std::vector<THeldWorkspace> held;
  for (size_t w = 0; w < journal_.Workspaces.size(); ++w) {
    TFileResult check = CheckWorkspaceUndo(journal_.Workspaces[w], *system_);
    if (check.IsSaved() || check.Outcome == TFileOutcome::Unchanged) continue;
    held.push_back({w, std::move(check), EntriesOf(journal_.Workspaces[w]).size()});
  }
  return held;
}

TUndoOutcome TUndoRun::Run(const TRunProgress& progress, TUndoScope scope) {
  TUndoOutcome outcome;
  std::vector<std::string> leave(journal_.Entries.size());
  std::vector<std::optional<TFileResult>> workspaceChecks(journal_.Workspaces.size());
  if (scope == TUndoScope::Together) {
    for (THeldWorkspace& held : HeldWorkspaces()) {
      const TWorkspaceEntry& workspace = journal_.Workspaces[held.Index];
      for (const size_t e : EntriesOf(workspace)) {
        if (leave[e].empty()) {
          leave[e] = "not put back: its workspace " + Escape(workspace.Path) + " cannot be put back with it (" +
                     OutcomeText(held.Check) + ")";
        }
      }
      workspaceChecks[held.Index] = std::move(held.Check);
    }
  }
  outcome.Files = UndoJournal(journal_.Entries, {.JournalVersion = journal_.Version,
                                                 .StopRequested = progress.StopRequested,
                                                 .OnFile = progress.OnFile,
                                                 .System = system_,
                                                 .LeaveBecause = leave});
  outcome.Stopped = outcome.Files.size() < journal_.Entries.size();
  if (!journal_.IncompletePath.empty()) {
    outcome.CutShortLine = Escape(journal_.IncompletePath) +
                           ": Unchanged: its rows in the journal were cut short, so the run never replaced it";
  }
  if (outcome.Stopped) return outcome;
  for (size_t w = 0; w < journal_.Workspaces.size(); ++w) {
    const TWorkspaceEntry& workspace = journal_.Workspaces[w];
    bool filesBack = true;
    for (const size_t e : EntriesOf(workspace)) {
      const TFileResult& result = outcome.Files[e];
      filesBack = filesBack && (result.IsSaved() || result.Outcome == TFileOutcome::Unchanged);
    }
    if (scope == TUndoScope::FilesOnly) {
      const TFileResult check = CheckWorkspaceUndo(workspace, *system_);
      outcome.Workspaces.push_back(check.Outcome == TFileOutcome::Unchanged
                                       ? check
                                       : SkippedResult(TSkipReason::WorkspaceHeld,
                                                       "not put back: the undo was of the files only"));
    } else if (workspaceChecks[w]) {
      outcome.Workspaces.push_back(*workspaceChecks[w]);
    } else if (!filesBack) {
      outcome.Workspaces.push_back(
          SkippedResult(TSkipReason::RunFileNotSaved, "not put back: a file of the run was not"));
    } else {
      outcome.Workspaces.push_back(UndoWorkspace(workspace, *system_));
    }
    if (progress.OnWorkspace) progress.OnWorkspace(w, outcome.Workspaces.back());
  }
  if (!outcome.Complete()) return outcome;
  try {
    RetireJournal(journalFolder_, journalPath_, *system_);
    outcome.Retired = true;
  } catch (const std::exception& error) {
    outcome.RetireNote = error.what();
  }
  return outcome;
}
