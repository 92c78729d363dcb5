// Bytes from the operating system's source of randomness (getrandom on Linux, the system's
// CNG generator on Windows), for secrets that must not be guessed or derived: pseudonyms and
// the date offset of a de-identification.
#pragma once

#include <cstddef>
#include <span>

// Fills bytes. Throws EFCSError when the system gives none (never falls back to a seed).
void RandomBytes(std::span<std::byte> bytes);
