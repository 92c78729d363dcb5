// What each fuzz target does with one input. Shared by the libFuzzer executables and by
// the ordinary tests, which replay every input that ever failed.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

// A broken promise of the library (not a rejected input): the fuzzer treats it as a crash.
class EFuzzFinding : public std::logic_error {
public:
  using std::logic_error::logic_error;
};

// Opens the bytes as a file with LoadData off: HEADER, TEXT, spillover, names, a rename in
// the store and the TEXT written back.
void FuzzOpen(std::span<const uint8_t> input);

// Opened with LoadData on, so every dataset decodes its events, under an event selection
// (0, positive or negative) chosen by the input's length.
void FuzzDecode(std::span<const uint8_t> input);

// Opens, renames every parameter of dataset 0, saves to a new file and re-opens it: the
// result must open, hold the names set and the same DATA bytes.
void FuzzSave(std::span<const uint8_t> input);
