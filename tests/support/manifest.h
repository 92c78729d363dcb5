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

// Every file the manifest lists, in its order.
std::vector<TManifestRow> ReadManifest();

// For parameterised tests: a row prints as its file name.
void PrintTo(const TManifestRow& row, std::ostream* out);

}  // namespace testsupport
