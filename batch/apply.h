// Applying a plan to many files (batch/plan.h), each in one save transaction: in place with
// a journal, or as renamed copies under another folder.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "batch/journal.h"
#include "batch/plan.h"
#include "fcs/provenance.h"

enum class TFileOutcome {
  Saved,
  Unchanged,  // nothing to change (or, for an undo, already as before)
  Failed,
  Skipped,  // a time-channel rename not confirmed; undo: the file changed since the apply, or
            // another file stands at its path
};

struct TFileResult {
  TFileOutcome Outcome = TFileOutcome::Failed;
  std::string Message;                // why it failed or was skipped
  std::vector<std::string> Messages;  // what the library reported meanwhile
  std::vector<TDataFingerprint> Fingerprints;  // of the file saved
  std::string WrittenTo;              // a copy: the file written
  TProvenanceOutcome Provenance = TProvenanceOutcome::NotAsked;  // of a file saved
};

// One line for a file's outcome: "Saved", "Unchanged", "Skipped: ..." or "Error : ...".
std::string OutcomeText(const TFileResult& result);

// True when a file of results was saved without the modification keywords it was asked
// for, its version having none: the run says so once.
bool AnySavedWithoutProvenance(const std::vector<TFileResult>& results);

// Counts of a run's outcomes, for the one summary line the window and the command line
// show: "3 saved, 1 unchanged, 0 failed", with "N skipped" when any were, and "stopped
// after D of T files" when the run ended early.
struct TRunTally {
  size_t Saved = 0;
  size_t Unchanged = 0;
  size_t Skipped = 0;
  size_t Failed = 0;

  void Add(const TFileResult& result);
  std::string Summary(size_t total) const;
};

struct TApplyOptions {
  // "" saves in place; otherwise each file is written to OutFolder/Relative, never over a
  // file already there, and the original is only read.
  std::string OutFolder;
  // In place: receives each file's changes, flushed to the disk before the file is
  // replaced. A file whose rows cannot be written whole stops the run before it is changed.
  TJournalWriter* Journal = nullptr;
  // The user has confirmed renames that change the time channel (TFilePlan::TimeChange);
  // without it such a file is not saved.
  bool RenameTime = false;
  // Records the modification in each file saved whose version has the keywords for it.
  TProvenanceOptions Provenance;
  // Asked before each file; true ends the run there (a file being saved is finished).
  std::function<bool()> StopRequested;
  // Called after each file with its position in the plan.
  std::function<void(size_t fileIndex, const TFileResult& result)> OnFile;
};

// Saves every file of plans; one file's failure never stops the others, but a journal
// that cannot be written stops the run. Returns one result per file handled, fewer than
// plans when stopped.
std::vector<TFileResult> ApplyPlan(const std::vector<TFilePlan>& plans, const TApplyOptions& options);

// Internal to the batch layer: handles every item in order until asked to stop or until
// handleOne says the run must stop, telling onFile after each.
std::vector<TFileResult> EachFile(size_t count, const std::function<bool()>& stopRequested,
                                  const std::function<void(size_t, const TFileResult&)>& onFile,
                                  const std::function<TFileResult(size_t index, bool& stopRun)>& handleOne);

// run's result, or Failed with the message of what it threw.
TFileResult GuardedResult(const std::function<TFileResult()>& run);
