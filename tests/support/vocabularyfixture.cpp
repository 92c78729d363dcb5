#include "tests/support/vocabularyfixture.h"

namespace testsupport {

std::string ShippedVocabularySource() { return std::string(TOLVINK_SOURCE_DIR) + "/share/vocabulary"; }

const TVocabulary& ShippedVocabulary() {
  static const TVocabulary vocabulary = LoadVocabulary({ShippedVocabularySource(), "", {}});
  return vocabulary;
}

}  // namespace testsupport
