// Where runs keep their journals: the user's data folder, so that the window's Undo last
// save and `tolvink-cli undo --last` find the same newest journal whichever of them ran.
// A run whose journal lies elsewhere (beside its mapping) leaves a link to it here, or a
// record of its path where the system gives no link.
#pragma once

#include <cstdint>
#include <string>

#include "fcs/os/system.h"

// $XDG_DATA_HOME/Tolvink/journals, or ~/.local/share/Tolvink/journals. Throws EBatchError
// when neither variable names a folder.
std::string JournalFolder();

// The name a run started at unixSeconds gives its journal in folder:
// "<stem>.journal-YYYYMMDD-HHMMSS.csv" (UTC), e.g. "panel.journal-20261216-051209.csv".
std::string JournalName(const std::string& folder, const std::string& stem, int64_t unixSeconds);

// Where the journal of a run started at unixSeconds goes, one rule for every edge: the
// journal the user named wins; otherwise beside the mapping or sheet file the run's names
// came from, named after it (JournalName of its folder and stem); else in the journal
// folder, as "run.journal-...". A name taken already is for TJournalWriter::CreateUnique
// to number.
std::string NewJournalPath(const std::string& named, const std::string& sourceFile, const std::string& folder,
                           int64_t unixSeconds);

// True when journalPath lies in folder itself, so that it needs no record there.
bool LiesInFolder(const std::string& journalPath, const std::string& folder);

// Records in folder (made if missing) a journal that lies elsewhere, under a name of its
// start time, so that the newest journal is found there: by a symbolic link to it named like
// a journal ("run.journal-20261216-051209.csv"), as older builds read them; on Windows, or
// where the system makes no link or one that leads elsewhere, by a record file
// ("run.journal-20261216-051209.path.txt") holding the journal's absolute path on one line,
// written whole as a new file and then named in one step. A name taken gets the next number
// ("...-051209-2"). Throws EBatchError when it cannot.
// Writes through system.
void RecordJournal(const std::string& folder, const std::string& journalPath, int64_t unixSeconds,
                   TSystem& system = DefaultSystem());

// The newest journal in folder not yet undone (by the start time in its name, later
// numbers last), as the path of the journal itself (links and records followed); "" when
// there is none. A link or record whose journal is gone is passed over. Throws EBatchError
// when the newest record cannot be read or holds anything but a journal's absolute path.
// Reads records through system.
std::string NewestJournal(const std::string& folder, TSystem& system = DefaultSystem());

// Marks a journal of folder wholly undone, so that the next undo passes it over: it (or
// the link or record that lists it) is renamed to end in ".undone.csv" (a record's in
// ".undone.path.txt"). Throws EBatchError when it cannot be.
void RetireJournal(const std::string& folder, const std::string& journalPath, TSystem& system = DefaultSystem());
