// The inputs every fuzz target starts from, built from the test fixtures: each shows the
// fuzzers one layout of the format. They are committed under tests/fuzz-seeds/ (written by
// fuzz_make_seeds), replayed by the test run and by the fixed fuzz run, and a test checks
// that the committed files are still what the builders make.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Each seed as {file name, bytes}, in a fixed order.
std::vector<std::pair<std::string, std::string>> FuzzSeeds();
