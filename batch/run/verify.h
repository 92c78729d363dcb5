// Proof that a run left the events alone: the fingerprints of files (fcs/fingerprint.h),
// a manifest that keeps them, and checks of files against a journal, a manifest or the
// original they were copied from. Everything here only reads.
//
// A manifest is a CSV file (CRLF line ends, a UTF-8 byte order mark) a spreadsheet opens:
// its first row names the columns,
//   file,dataset,events,parameters,data_sha256,analysis_sha256
// and each further row is one dataset of one file: the file's absolute path, the dataset
// (from 0), its $TOT and parameter count, and the SHA-256 of its DATA and of its ANALYSIS
// bytes (of no bytes when there are none). A file's rows follow one another, dataset 0
// first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch/journal/journal.h"
#include "batch/panel/panel.h"
#include "fcs/fingerprint.h"

// One dataset as the fingerprint reads it.
struct TDataSetPrint {
  int32_t DataSet = 0;  // from 0
  int64_t Events = 0;   // $TOT as read
  int32_t Parameters = 0;
  TDataFingerprint Fingerprint;

  bool operator==(const TDataSetPrint&) const = default;
};

struct TFilePrint {
  std::string Path;  // as given or found
  std::vector<TDataSetPrint> DataSets;
  std::string Error;                  // why it could not be read; empty when it was
  std::vector<std::string> Messages;  // what the library reported while reading it

  bool Failed() const { return !Error.empty(); }
  std::vector<TDataFingerprint> Fingerprints() const;
};

// The fingerprints of every dataset of a file, reading its HEADERs, TEXTs, DATA and
// ANALYSIS once and decoding no event. Never throws: a file that cannot be read comes
// back Failed with the reason.
TFilePrint ReadFilePrint(const TFoundFile& file);

// ReadFilePrint of every file, on up to threads threads at once (0: one per processor):
// the hash, not the disk, sets the pace of a fingerprint when the files are in the page
// cache. Each print is handed to onPrint on the calling thread, in the order of files, as
// soon as it and every one before it are read. When onPrint returns false or throws, the
// files not yet started are left unread (and an exception goes on to the caller).
void ReadFilePrints(const std::vector<TFoundFile>& files, const std::function<bool(TFilePrint)>& onPrint,
                    unsigned threads = 0);

// The manifest of files read (the failed ones are left out), byte order mark first.
std::string ManifestText(const std::vector<TFilePrint>& files);

// One file of a manifest: its rows, read back.
struct TManifestEntry {
  std::string Path;
  std::vector<TDataSetPrint> DataSets;
  int64_t LineNumber = 0;  // of its first row

  std::vector<TDataFingerprint> Fingerprints() const;
};

// Reads and checks a manifest. Throws EBatchError ("<path> line N: ...") for a file that
// is not a manifest: another header, a row of another width, a number or a fingerprint
// that does not read, a file's datasets out of order.
std::vector<TManifestEntry> ReadManifest(const std::string& path);

// True when the text file at path begins with a manifest's header row (a journal does
// not). Throws EBatchError as ReadTextFile does when it cannot be read.
bool IsManifestFile(const std::string& path);

enum class TVerifyKind {
  Verified,   // events as recorded, and the names too where a journal recorded them
  Differs,    // something differs: Text says what
  NoFile,     // a manifest entry that no file given matches
  NoEntry,    // a file given that matches no manifest entry
  Failed,     // could not be read
};

// One line of a check, for one file (or one manifest entry).
struct TVerifyRow {
  std::string Path;
  TVerifyKind Kind = TVerifyKind::Failed;
  std::string Text;                  // e.g. "events unchanged (3f9a0c21b7d4), names as journalled"
  std::vector<std::string> Details;  // further lines: the keywords that differ
};

// "Verified", "Differs", "No file", "No entry", "Error"; the word a line begins with.
std::string VerifyKindText(TVerifyKind kind);
// "<path>: <kind>: <text>", or "<path>: Error : <text>" as the other runs say it.
std::string VerifyLine(const TVerifyRow& row);
// "2 verified, 1 differs, 1 no file": Verified always, then each other kind that occurs.
std::string VerifySummary(const std::vector<TVerifyRow>& rows);
// True when every row is Verified.
bool AllVerified(const std::vector<TVerifyRow>& rows);

// Called after each file with the count done and the total; false stops the check, which
// then returns the rows so far.
using TVerifyProgress = std::function<bool(size_t done, size_t total)>;

// Each file of a journal read again: its events against the fingerprints journalled, the
// keywords the run changed against their new values; a workspace against its bytes after
// the edit. A journal of the first format holds no fingerprints: its files Differ, since
// their events cannot be shown unchanged.
std::vector<TVerifyRow> VerifyJournal(const TJournal& journal, const TVerifyProgress& progress = {});

// The files found, matched to the manifest's entries by their fingerprints, so a file that
// was moved or renamed still verifies: one row per file given, then one per entry no file
// matched. A file that matches no entry but stands at an entry's path Differs from it.
std::vector<TVerifyRow> VerifyManifest(const std::vector<TManifestEntry>& manifest, const std::vector<TFoundFile>& files,
                                       const TVerifyProgress& progress = {});

// What kind of keyword a difference between an original and its renamed copy is.
enum class TKeywordKind {
  Name,        // $PnN, $PnS
  Offset,      // where the segments lie: $BEGINDATA, $ENDDATA, ..., $NEXTDATA
  Spillover,   // a table of kSpillKeywords (fcs/spillover.h); those that name parameters follow a rename
  Provenance,  // kProvenanceKeywords: $LAST_MODIFIED, $LAST_MODIFIER, $ORIGINALITY
  Unexpected,  // anything else: a rename never changes it
};
// keyword as stored, in any letter case; a name, a table or a provenance keyword also with
// blanks around it, as readers find them (and as a rename then sets it).
TKeywordKind KeywordKind(std::string_view keyword);

// The copy against its original, dataset by dataset: whether every DATA and ANALYSIS byte
// agrees, and each keyword whose values differ (one detail line each, its kind named). It
// Verifies when the events agree and no difference is Unexpected.
TVerifyRow CompareFiles(const std::string& originalPath, const std::string& copyPath);
