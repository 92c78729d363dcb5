// The corpus's MANIFEST.tsv, read once for every test that checks the real files against it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

struct TManifestRow {
  std::string File;
  std::string Version;     // "FCS3.0", "FCS2.0+FCS3.0", "not FCS"
  std::string DataSets;    // "1", "2", ...
  std::string Parameters;  // dataset 0
  std::string Tot;         // dataset 0
  std::string HasSpill;    // "no", "yes: SPILL", "yes: $DFCnTOm x20", ...
  std::string Notes;
};

// Every file the manifest lists, in its order; none without the corpus.
std::vector<TManifestRow> ReadManifest();

// For parameterised tests: a row prints as its file name.
void PrintTo(const TManifestRow& row, std::ostream* out);

// The files of the corpus that need a reading rule past the standard.
// Keywords padded with blanks.
inline constexpr const char* kPartecFile = "partec-cyflow-fcs3.0-int16-le-analysis.fcs";
// Empty values written as doubled delimiters.
inline constexpr const char* kCellQuestFile = "bd-facscalibur-cellquest-fcs2.0-int16-be.B08";
// A TEXT without its closing delimiter.
inline constexpr const char* kUnclosedTextFile = "edge-truncated-cytek-aurora-header-and-text-only.fcs";
// Escaped delimiters in values, which keep the standard reading.
inline constexpr const char* kEscapedDelimitersFile = "miltenyi-macsquant-fcs3.1-duplicate-names-escaped-delims.fcs";

}  // namespace testsupport
