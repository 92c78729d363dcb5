// The byte exchange that puts the two bytes of a big-endian 2-byte event value in order.
#pragma once

#include <cstddef>

// Exchanges a and b.
void Swap(std::byte& a, std::byte& b);
