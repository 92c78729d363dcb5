#include "tests/support/manifest.h"

#include <fstream>
#include <sstream>

#include "tests/support/corpus.h"
#include "tests/support/fcsbuilder.h"

namespace testsupport {

std::vector<TManifestRow> ReadManifest() {
  if (!CorpusPresent()) return {};
  std::ifstream file(CorpusFile("MANIFEST.tsv"));
  std::vector<TManifestRow> rows;
  std::string line;
  std::getline(file, line);  // column names
  while (std::getline(file, line)) {
    std::vector<std::string> cells;
    std::stringstream stream(line);
    std::string cell;
    while (std::getline(stream, cell, '\t')) cells.push_back(cell);
    if (cells.size() < 15) continue;
    rows.push_back({cells[0], cells[7], cells[10], cells[11], cells[12], cells[13], cells[14]});
  }
  return rows;
}

void PrintTo(const TManifestRow& row, std::ostream* out) { *out << row.File; }

}  // namespace testsupport
