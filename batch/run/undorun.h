// A run that puts back what an apply changed, from its journal: the one home of what the
// panel window's Undo last save and `tolvink-cli undo` do, workspaces included.
//
//   TUndoRun run(journalPath, journalFolder);  // or "" for the newest journal of the folder
//   ask, showing run.JournalPath() and run.Journal();
//   TUndoOutcome outcome = run.Run(progress);
//
// Everything here may wait for the disk: a window calls it on its worker.
#pragma once

#include <string>
#include <vector>

#include "batch/plan/fileresult.h"
#include "batch/journal/journal.h"
#include "batch/run/applyrun.h"

struct TUndoOutcome {
  std::vector<TFileResult> Files;       // one per journal entry, in order; fewer when stopped
  std::vector<TFileResult> Workspaces;  // one per journalled workspace; none when stopped
  // "<path>: Unchanged: its rows in the journal were cut short, so the run never replaced
  // it" for the file whose rows a killed run left unfinished; "" when there is none.
  std::string CutShortLine;
  bool Stopped = false;
  // Everything in the journal was restored (or stood as before), so the journal was
  // marked undone in the journal folder; RetireNote says why that failed.
  bool Retired = false;
  std::string RetireNote;

  bool Complete() const;
};

class TUndoRun {
public:
  // Reads and checks the journal at journalPath, or, when journalPath is "", the newest
  // journal of journalFolder not yet undone. Throws EBatchError("There is no journal to
  // undo in <folder>") when there is none, and what ReadJournal throws. The undo's saves go
  // through system, which must outlive the run.
  TUndoRun(const std::string& journalPath, std::string journalFolder, TSystem& system = DefaultSystem());

  const std::string& JournalPath() const { return journalPath_; }
  const TJournal& Journal() const { return journal_; }

  // Puts back every file of the journal, then, only when every file was put back or stood
  // as before, its workspaces (else they would name channels the files kept renamed); a
  // workspace left so is Skipped. A journal wholly restored is retired: marked undone in
  // the journal folder (by path or as the newest alike), so the next undo of the newest
  // passes it over.
  TUndoOutcome Run(const TRunProgress& progress = {});

private:
  TSystem* system_;
  std::string journalPath_;
  std::string journalFolder_;
  TJournal journal_;
};
