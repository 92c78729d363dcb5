#include "tests/support/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tests/support/fcsbuilder.h"

namespace testsupport {

bool CorpusPresent() {
  std::error_code error;
  return std::filesystem::is_directory(CorpusDir(), error);
}

bool CorpusRequired() {
  const char* required = std::getenv("TOLVINK_REQUIRE_CORPUS");
  return required != nullptr && *required != '\0' && std::string(required) != "0";
}

std::string CorpusMissingMessage() {
  return "The real FCS files are expected in " + CorpusDir() +
         ", which is missing: the tests that read them are skipped. Set TOLVINK_CORPUS_DIR to the folder "
         "that holds them (with its MANIFEST.tsv) to run them.";
}

std::vector<std::string> CorpusFileNames() {
  std::vector<std::string> names;
  if (!CorpusPresent()) return names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir(), error)) {
    if (entry.path().filename() != "MANIFEST.tsv") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testsupport
