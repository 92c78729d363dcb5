// Writing a de-identification plan (batch/deid/deidplan.h): copies under an output folder,
// never in place, each dataset's keywords and supplemental TEXT changed as planned and
// every DATA and ANALYSIS byte copied; the workspaces with their values changed; a manifest
// of the copies' fingerprints and a report, both naming the copies by their names under the
// folder; and, only when asked, the key file of pseudonyms, readable by its owner alone.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/deid/deidplan.h"
#include "batch/plan/fileresult.h"
#include "fcs/os/system.h"

struct TDeidWriteOptions {
  std::string OutFolder;  // made when missing, with the folders the copies' names hold
  // "" for none. Outside OutFolder, in a folder that exists, never over a file: CSV
  // "kind,original,replacement", a "date_offset_days,,N" row, a row "pseudonym,VALUE,
  // PSEUDONYM" per pseudonym, and rows "file,ORIGINAL,NEW NAME" and "workspace,ORIGINAL,
  // NEW NAME" (the original's absolute path), made by TFile::CreateOwnerOnly: only its
  // owner may open it, from before its first byte (0600 on POSIX, an access list of the
  // owner alone on Windows).
  std::string KeyFile;
  // Every call to the file system goes here (the copies, the folders, the reads of the
  // final check, the removal of what the run wrote); it must outlive the run.
  TSystem* System = &DefaultSystem();
  // Asked before each file and workspace (Ctrl-C): true stops the run there, and what it
  // wrote is removed.
  std::function<bool()> StopRequested;
  // Told each file's result as it is written, with its position in the plan (a progress
  // bar); a result is final only once the run has ended without Error or Stopped.
  std::function<void(size_t fileIndex, const TFileResult& result)> OnFile;
};

struct TDeidWriteResult {
  // Per plan file, in order (fewer when stopped); a Saved one has WrittenTo, its copy, and
  // its Fingerprints. Failed: the reason; nothing of it is written, and the run went on.
  std::vector<TFileResult> Files;
  std::vector<TFileResult> Workspaces;  // per plan workspace, the same way
  bool Stopped = false;                 // what was written is removed then
  // Why the run did not start (nothing was written) or was undone (what it wrote was
  // removed); "" when it ran to its end. Never holds a value the plan removes.
  std::string Error;

  // Every file and workspace of the plan was written, and nothing undid the run.
  bool Complete(size_t files, size_t workspaces) const;
};

// Writes plan under options.OutFolder.
//
// Refused before anything is written (Error) when the plan has Stops (each on its own line
// of Error), when a name of the plan is no relative path below the folder (empty, absolute,
// with "..") or two things would get one name (the manifest's and the report's included),
// when something stands at a name already, and when the key file lies inside the output
// folder (their folders compared as the system resolves them, the output folder perhaps
// not made yet), already exists or has no folder.
//
// Each file is copied in one save transaction (its source only read): each planned dataset's
// keyword edits made by position (removals from the highest position down), its
// supplemental TEXT rebuilt with its edits (values with the delimiter doubled) and padded
// with blanks to its own length so that no offset moves, spillover references and
// modification keywords left alone, the fingerprints computed on the way. A file whose
// supplemental TEXT would grow, or that fails otherwise, is Failed with the reason, nothing
// of it is written, and the run goes on. Each workspace is written with its edits
// (CheckValueEdits, then EditValues) as a new file. Then the manifest (kDeidManifestName:
// the copies written, named relative to the folder), the report (kDeidReportName: per file
// and workspace its new name and the plan's Report lines) and the key file.
//
// Last, every byte of what was written is read back and searched for every value of
// plan.Removed of at least kShortestValueSearched bytes (shorter ones stand in countless
// unrelated texts), also as a TEXT or a workspace writes it escaped: each copy's HEADERs,
// TEXTs and supplemental TEXTs (not its DATA, copied from the source), the whole of the
// workspaces, the manifest and the report. A value found is an Error naming the file (never
// the value). That, a manifest, report or key file that cannot be written, and a stop each
// remove everything the run wrote, the folders it made and the key file included.
TDeidWriteResult WriteDeidentified(const TDeidPlan& plan, const TDeidWriteOptions& options);

// The supplemental TEXT original (the bytes at dataSet.STextOffset, dataSet.STextLength of
// them) with dataSet.SText's edits: each value replaced by its new one with the delimiter
// doubled, each removed keyword gone with its value and the delimiter after it, and blanks
// after the last delimiter up to the original length. Edits are matched to the values by
// their offsets. Throws EBatchError("Cannot de-identify " + where + ": ...") for an edit at
// no value of original or under another keyword, a new value that is empty or begins with
// the delimiter (no reader reads it back alike), and a result longer than original: a
// supplemental TEXT cannot grow without moving what follows it.
std::string RebuildSText(std::string_view original, const TDeidDataSet& dataSet, const std::string& where);
