// The vocabulary the project ships, read from the source tree, so that tests see the same
// tables whatever user runs them and wherever the build lies.
#pragma once

#include "batch/names/vocabulary.h"

namespace testsupport {

// The shipped vocabulary alone: no user's file, no extra files. Loaded once.
const TVocabulary& ShippedVocabulary();

// The folder of the shipped vocabulary files in the source tree.
std::string ShippedVocabularySource();

}  // namespace testsupport
