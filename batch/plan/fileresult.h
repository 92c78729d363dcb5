// What became of one file (or workspace) of a run, as a kind that counts, exit codes and the
// window's reload read, never its wording. One function words it, for both edges.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fcs/save/fingerprint.h"
#include "fcs/save/provenance.h"

enum class TFileOutcome {
  Saved,
  // The new file stands at its name, but its folder could not be flushed: a crash before
  // the system flushes it could bring the old file back. Counted as saved, and named.
  SavedNotDurable,
  Unchanged,  // nothing to change (or, for an undo, already as before)
  Skipped,    // left as it is, for the reason in Skip
  Failed,     // left as it is; Message says why, Messages what the library reported
};

enum class TSkipReason {
  None,
  NotConfirmed,    // a rename of the time channel that the user has not confirmed
  ChangedSince,    // the file (or workspace) changed since it was planned or journalled
  AnotherFile,     // another file stands at the path now
  RunFileNotSaved, // a workspace whose files were not all saved (or put back)
  Refused,         // a workspace the run was allowed to leave with references it cannot change
  WorkspaceHeld,   // a file an undo leaves because a workspace that refers to it cannot be put back
};

struct TFileResult {
  TFileOutcome Outcome = TFileOutcome::Failed;
  TSkipReason Skip = TSkipReason::None;
  std::string Message;                // why it failed or was skipped, or why it is not durable
  std::vector<std::string> Messages;  // what the library reported meanwhile, kept on failure too
  std::vector<TDataFingerprint> Fingerprints;  // of the file saved
  std::string WrittenTo;              // a copy: the file written
  TProvenanceOutcome Provenance = TProvenanceOutcome::NotAsked;  // of a file saved

  // Saved, durable or not: the new file stands at its name.
  bool IsSaved() const { return Outcome == TFileOutcome::Saved || Outcome == TFileOutcome::SavedNotDurable; }
  // Saved durably or had nothing to change: the run did all it was asked for this file.
  bool IsComplete() const { return Outcome == TFileOutcome::Saved || Outcome == TFileOutcome::Unchanged; }
};

// Constructors of the kinds, so that a kind is never given without what goes with it.
TFileResult FailedResult(std::string message, std::vector<std::string> messages = {});
TFileResult SkippedResult(TSkipReason reason, std::string message, std::vector<std::string> messages = {});
TFileResult UnchangedResult(std::vector<std::string> messages = {});
TFileResult SavedResult(std::vector<std::string> messages = {});

// One line for a result: "Saved", "Saved to <copy>" (the path escaped, as Escape does, and
// with the system's own separator throughout), the library's "Saved <path>, but cannot
// flush its folder..." when not durable, "Unchanged",
// "Skipped: ..." or "Error : ...".
std::string OutcomeText(const TFileResult& result);

// True when a file of results was saved without the modification keywords it was asked
// for, its version having none: the run says so once.
bool AnySavedWithoutProvenance(const std::vector<TFileResult>& results);

// Counts of a run's outcomes, for the one summary line the window and the command line
// show: "3 saved, 1 unchanged, 0 failed", with "N skipped" when any were, "(1 not durable)"
// after the saved when any were, and "stopped after D of T files" when the run ended early.
struct TRunTally {
  size_t Saved = 0;  // durable or not
  size_t NotDurable = 0;
  size_t Unchanged = 0;
  size_t Skipped = 0;
  size_t Failed = 0;

  void Add(const TFileResult& result);
  size_t Done() const { return Saved + Unchanged + Skipped + Failed; }
  // Every file reached was saved durably or unchanged.
  bool Complete() const { return NotDurable + Skipped + Failed == 0; }
  std::string Summary(size_t total) const;
};

// run's result, or Failed with the message of what it threw and the messages the library
// gave meanwhile (messages() read after the throw).
TFileResult GuardedResult(const std::function<TFileResult()>& run,
                          const std::function<std::vector<std::string>()>& messages = {});

// Handles every item in order until asked to stop or until handleOne says the run must
// stop, telling onFile after each. Returns one result per item handled.
std::vector<TFileResult> EachFile(size_t count, const std::function<bool()>& stopRequested,
                                  const std::function<void(size_t, const TFileResult&)>& onFile,
                                  const std::function<TFileResult(size_t index, bool& stopRun)>& handleOne);
