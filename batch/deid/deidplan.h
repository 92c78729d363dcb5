// The plan of a de-identification: what the profile flags in a study's files and
// workspaces, what each copy changes, and what stops the run before anything is written.
// scan prints the findings; deidentify writes the plan (batch/deid/deidwrite.h). Both come
// from this one planner, so a scan of deidentify's output with the same profile finds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/deid/deidvalues.h"
#include "batch/deid/profile.h"
#include "batch/panel/findfiles.h"
#include "batch/text/xmlscan.h"
#include "fcs/os/system.h"

// One thing the profile flags. Never holds the value itself: findings are printed.
struct TDeidFinding {
  std::string File;        // the file or workspace as given
  int32_t DataSet = -1;    // -1: outside every dataset (a name, a workspace, bytes no segment holds)
  std::string Place;       // "keyword PATIENT ID", "supplemental TEXT keyword X", "file name",
                           // "folder name", "ANALYSIS at byte 1234", "workspace keyword $FIL of sample A1, line 40"
  std::string Rule;        // TDeidRule::Describe(), or "holds the value of <place>" for a value met again
  TDeidAction Action = TDeidAction::Keep;
  // What the run cannot clean, so that deidentify stops before it writes: a flag in
  // ANALYSIS or bytes no segment holds, in a keyword no rule may touch, in workspace text
  // broken by markup, or in a file or folder name without --rename-files.
  bool Stops = false;
};

// One keyword of a dataset's primary TEXT to change, by its position among the pairs as read.
struct TDeidKeywordEdit {
  int32_t Position = 0;
  std::string Keyword;  // as stored, for checks and the report
  bool Remove = false;
  std::string NewValue;
};

// One value of a supplemental TEXT to change, located in the source file.
struct TDeidSTextEdit {
  int64_t ValueOffset = 0;
  int64_t ValueLength = 0;
  std::string Keyword;
  bool Remove = false;  // the keyword and its value go
  std::string NewValue;
};

struct TDeidDataSet {
  int32_t Index = 0;
  std::vector<TDeidKeywordEdit> Text;
  std::vector<TDeidSTextEdit> SText;
  int64_t STextOffset = 0;  // of the source's supplemental TEXT, when SText is not empty
  int64_t STextLength = 0;
  char Delimiter = '/';
};

struct TDeidFile {
  std::string Path;     // as given
  // The copy's name under the output folder, '/' between folders: its name below the folder
  // it was found in (TFoundFile::Relative), or a neutral one with RenameFiles.
  std::string NewName;
  std::vector<TDeidDataSet> DataSets;  // those that change, in chain order
  // Per change, without the value: "dataset 1: keyword PATIENT ID replaced by a pseudonym
  // (safe-harbor line 7)".
  std::vector<std::string> Report;
};

struct TDeidWorkspace {
  std::string Path;
  std::string NewName;
  TXmlProlog Prolog;
  std::vector<TValueEdit> Edits;  // in document order
  std::vector<std::string> Report;
};

// The files deidentify writes under its output folder beside the copies.
inline constexpr const char* kDeidManifestName = "manifest.csv";
inline constexpr const char* kDeidReportName = "report.txt";

// A removed value shorter than this is not looked for elsewhere: a value of two or three
// bytes ("1", "AB") stands in countless unrelated texts, and identifies no one alone.
inline constexpr size_t kShortestValueSearched = 4;

struct TDeidOptions {
  bool RenameFiles = false;
};

struct TDeidPlan {
  std::vector<TDeidFinding> Findings;
  std::vector<TDeidFile> Files;            // every file given, in order
  std::vector<TDeidWorkspace> Workspaces;  // every workspace given, in order
  // Why the run cannot go on (each naming its file and place, never a value); empty: it can.
  std::vector<std::string> Stops;
  // Every value removed or replaced, kept in memory only: no byte written may hold one.
  std::vector<std::string> Removed;
  TPseudonyms Secrets;
};

// Plans the de-identification of files (FCS files, as FindFcsFiles found them) and
// workspaces with profile; secrets gives the pseudonyms and the date offset (drawn at random
// by its default constructor). A file that cannot be read is a Stop. Reads through system.
TDeidPlan PlanDeidentify(const std::vector<TFoundFile>& files, const std::vector<std::string>& workspaces,
                         const TDeidProfile& profile, const TDeidOptions& options, TPseudonyms secrets,
                         TSystem& system = DefaultSystem());
