// The rename tool's save, shared by the window and tolvink-cli: open the file again from
// scratch, set the names of dataset 0, write every dataset under a temporary name and put
// that file in place of the source.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fcs/reporter.h"

class TDataSet;

enum class TSaveOutcome {
  Saved,
  NotOpened,  // the file could not be opened; nothing was written
  NotFcs,     // the file is no FCS file (the library has said so); nothing was written
};

// Sets the names of dataset 0 of the re-opened file.
using TNameEditor = std::function<void(TDataSet& dataSet)>;

// The names of one parameter: $PnN, and $PnS ("" when absent).
struct TNameRow {
  std::string ShortName;
  std::string LongName;

  bool operator==(const TNameRow&) const = default;
};

struct TSaveOptions {
  // Replace a file that nobody may write (mode 0444, say) all the same; the new file keeps
  // its permission bits, so it stays read-only.
  bool ReplaceReadOnly = false;
  // Where the re-opened file's messages go; empty: CurrentReporter() of this thread.
  TReporter Reporter;
  // Makes the "$SPILLOVER"/"SPILL" references follow the renamed parameters. Off for an
  // editor that sets those keywords itself, as an undo that puts back recorded values does.
  bool FollowSpillReferences = true;
  // Called with dataset 0 once its keywords are final, before anything is written, so a
  // caller that records what a save changes learns the values written. May be empty; what
  // it throws fails the save before the file is touched.
  std::function<void(const TDataSet& dataSet)> BeforeWrite;
  // SaveWithNames only: called when the temporary file is written and flushed, just before
  // it replaces the file. What it throws fails the save; the file is then untouched.
  std::function<void()> BeforeReplace;
};

// The temporary file a save of path writes: path followed by ".tmp".
std::string TempFileName(const std::string& path);

// True when path names a file that the user may not write, or that nobody may write
// (a file the lab made read-only to protect it, which root could otherwise replace).
bool IsReadOnlyFile(const std::string& path);

// Re-opens path (event selection 0, no event loading), lets editNames set names in
// dataset 0, makes its "$SPILLOVER"/"SPILL" references follow the renamed parameters,
// writes every dataset to TempFileName of the file (path with links resolved, so a link
// keeps pointing at the renamed file), flushes it and renames it over the file in one
// step, keeping the file's owner, group, permission bits and extended attributes. The file
// is locked for the whole save, so a second save of it at the same time fails at once.
// Throws what editNames throws, or EFCSError: when the file is read-only (IsReadOnlyFile)
// and options do not say to replace it, when something already stands at the temporary
// name, when the owner or attributes cannot be kept, and on any other failure; the file is
// then untouched and no temporary file of this save is left. Throws EFCSNotDurable when
// the new file is in place but its folder could not be flushed to the disk.
TSaveOutcome SaveWithNames(const std::string& path, const TNameEditor& editNames, const TSaveOptions& options = {});

// The same edit as SaveWithNames, written to a new file destination instead of replacing
// source, which is only read. Whatever stands at destination already is left alone and the
// save fails (TFCStream::SaveAs); options.ReplaceReadOnly does not apply. Throws as
// SaveWithNames does; a partly written destination is removed.
TSaveOutcome SaveCopyWithNames(const std::string& source, const std::string& destination,
                               const TNameEditor& editNames, const TSaveOptions& options = {});

// Applies rows[i] to parameter i for every parameter of dataSet, edited or not (the
// setters trim). Throws EFCSError when the dataset has more parameters than rows: the
// file changed since its names were listed.
void ApplyNames(TDataSet& dataSet, const std::vector<TNameRow>& rows);
