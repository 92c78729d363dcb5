// The block-at-a-time event reader checked against a load of every event, in one process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "numeric/matrices.h"

namespace testsupport {

// Each float's bits, so that comparisons count NaN payloads and signed zeros too.
std::vector<std::vector<uint32_t>> Bits(const TSingleMatrix& matrix);

// Block sizes that put block boundaries everywhere in a small file.
const std::vector<size_t>& SmallBlocks();

// Opens path with every event loaded (GetRawData) and again without, then reads every
// dataset of the second with TEventReader in blocks of each of blockSizes, and expects the
// same: values bit for bit, columns, EventsCutShort, "Bad FCS File" once per dataset cut
// short (last of what its decoding reports) and the load's other messages; a dataset that a load drops (its DATA cannot be found) fails
// the reader's construction with the load's message.
void ExpectReaderMatchesLoad(const std::string& path, int32_t selection,
                             const std::vector<size_t>& blockSizes = SmallBlocks());

}  // namespace testsupport
