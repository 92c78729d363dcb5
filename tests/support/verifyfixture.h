// Files for the tests of fingerprints, manifests and checks: a small tube, a rename of one
// channel, a byte of the events overwritten as a tool that touched them would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/run/fileprints.h"

namespace testsupport {

// The fingerprints of the file at path, found as a folder walk would find it.
TFilePrint PrintOf(const std::string& path);

// Saves the file at path with the short name of parameter parIndex (from 0) set to name.
void RenameShort(const std::string& path, int32_t parIndex, const std::string& name);

// Overwrites one byte of a file in place, as a tool that touched the events would.
void PokeByte(const std::string& path, int64_t offset);

// Overwrites the first from in the file at path with to, of the same length, as a tool
// that edits a keyword in place would: nothing moves. A test failure when from is not
// there or the lengths differ.
void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to);

// Where dataset 0's DATA begins in the file at path.
int64_t DataStartOf(const std::string& path);

// prints with their layouts left out: for comparing with the hashes of bytes a test knows.
std::vector<TDataFingerprint> WithoutLayouts(std::vector<TDataFingerprint> prints);

// A file of three channels (FSC-A, CD8, third) and 3 events; seed varies the DATA bytes.
std::string Tube(const std::string& third, int seed = 0);

}  // namespace testsupport
