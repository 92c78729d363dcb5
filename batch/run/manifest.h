// A manifest is a CSV file (CRLF line ends, a UTF-8 byte order mark) a spreadsheet opens:
// its first row names the columns,
//   file,dataset,events,parameters,data_sha256,analysis_sha256,layout_sha256
// and each further row is one dataset of one file: the file's absolute path, the dataset
// (from 0), its $TOT and parameter count, the SHA-256 of its DATA and of its ANALYSIS
// bytes (of no bytes when there are none), and of its layout (LayoutText, fcs/save/fingerprint.h).
// A file's rows follow one another, dataset 0 first. A manifest written before the layout
// was recorded has no layout_sha256 column; it still reads, its fingerprints without one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/run/fileprints.h"

// The manifest of files read (the failed ones are left out), byte order mark first.
std::string ManifestText(const std::vector<TFilePrint>& files);
// The same, each file named by its path relative to folder, with '/' between its folders
// ("plate 1/a.fcs"): a manifest that travels with the folder it lists (a de-identified
// study) and names nothing outside it. Every file must lie under folder; throws
// EBatchError naming one that does not.
std::string ManifestText(const std::vector<TFilePrint>& files, const std::string& folder);

// One file of a manifest: its rows, read back.
struct TManifestEntry {
  std::string Path;
  std::vector<TDataSetPrint> DataSets;
  int64_t LineNumber = 0;  // of its first row

  std::vector<TDataFingerprint> Fingerprints() const;
};

// Reads and checks a manifest. Throws EBatchError ("<path> line N: ...") for a file that
// is not a manifest: another header, a row of another width, a number or a fingerprint
// that does not read, a file's datasets out of order. Reads the manifests without the
// layout_sha256 column too. Read through system.
std::vector<TManifestEntry> ReadManifest(const std::string& path, TSystem& system = DefaultSystem());

// True when the text file at path begins with a manifest's header row (a journal does
// not). Throws EBatchError as ReadTextFile does when it cannot be read.
bool IsManifestFile(const std::string& path, TSystem& system = DefaultSystem());
