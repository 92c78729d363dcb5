// Applying a mapping to many files, and undoing it from the journal.
//
// First every file's new names are resolved (PlanNames), so that a mapping error stops the
// run before anything is written; then each file is saved with the library's save
// (fcs/save.h) in place, or written as a renamed copy under another folder.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "batch/journal.h"
#include "batch/mapping.h"
#include "batch/panel.h"

struct TNameChange {
  int32_t ParNumber = 0;  // from 1
  TPanelParameter Old;
  TPanelParameter New;

  bool operator==(const TNameChange&) const = default;
};

struct TFilePlan {
  std::string Path;      // as found
  std::string Relative;  // where a copy goes below the output folder
  std::vector<TNameChange> Changes;  // only parameters whose names change, in order
  std::string Error;                 // the file is refused: unreadable, or a name would repeat
};

// The new names of every file of panel under mapping, one plan per panel file. Throws
// EBatchError("<source> line N: ...") for a row whose file is none of the panel's, an
// index past the file's parameters, names that are no longer the file's, and two rows that
// give one parameter different names; nothing is written then. A file whose new short
// names would repeat one (ignoring ASCII case, as readers match them) is refused.
std::vector<TFilePlan> PlanNames(const TMapping& mapping, const TPanel& panel, const std::string& source);

// The plan of one file that was read: a change for every parameter whose newNames differ
// from its own (newNames has one entry per parameter). The file is refused when two of its
// new short names are alike ignoring ASCII case (as readers match them) and renamed says
// the caller gives at least one of the two; names the file repeats already and nobody
// renames are left as they are. renamed has one flag per parameter.
TFilePlan FilePlan(const TPanelFile& file, const std::vector<TPanelParameter>& newNames,
                   const std::vector<bool>& renamed);

enum class TFileOutcome {
  Saved,
  Unchanged,  // nothing to change (or, for an undo, already as before)
  Failed,
  Skipped,  // undo: the file changed since the apply
};

struct TFileResult {
  TFileOutcome Outcome = TFileOutcome::Failed;
  std::string Message;                // why it failed or was skipped
  std::vector<std::string> Messages;  // what the library reported meanwhile
};

// One line for a file's outcome: "Saved", "Unchanged", "Skipped: ..." or "Error : ...".
std::string OutcomeText(const TFileResult& result);

struct TApplyOptions {
  // "" saves in place; otherwise each file is written to OutFolder/Relative, never over a
  // file already there, and the original is only read.
  std::string OutFolder;
  // In place: receives each file's changes, flushed to the disk before the file is replaced.
  TJournalWriter* Journal = nullptr;
  // Asked before each file; true ends the run there (a file being saved is finished).
  std::function<bool()> StopRequested;
  // Called after each file with its position in the plan.
  std::function<void(size_t fileIndex, const TFileResult& result)> OnFile;
};

// Saves every file of plans; one file's failure never stops the others. Returns one result
// per file handled, fewer than plans when stopped.
std::vector<TFileResult> ApplyPlan(const std::vector<TFilePlan>& plans, const TApplyOptions& options);

struct TUndoOptions {
  std::function<bool()> StopRequested;
  std::function<void(size_t entryIndex, const TFileResult& result)> OnFile;
};

// Puts back the old values of every journal entry whose file holds the entry's new values:
// names, added keywords removed, spillover tables as they were. A file that holds the old
// values already is Unchanged; one changed otherwise since is Skipped with the reason.
std::vector<TFileResult> UndoJournal(const std::vector<TJournalEntry>& entries, const TUndoOptions& options = {});
