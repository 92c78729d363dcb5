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
// (0, positive or negative) chosen by the input's length; then read again a few events at a
// time (TEventReader, 1 to 5 events a block), which must give the same events.
void FuzzDecode(std::span<const uint8_t> input);

// Saves a file that opens with new names for every parameter of dataset 0, as the window
// and tolvink-cli save. The save must either refuse with an EFCSError, leaving the file as
// it was, or write a file that opens with the same datasets and parameter counts, the new
// names, every other keyword as it was (offset keywords aside), every DATA, ANALYSIS and
// supplemental TEXT byte unchanged and the same events decoded.
void FuzzSave(std::span<const uint8_t> input);

// Parses the bytes up to the first NUL as a de-identification profile; when it parses, asks
// it for the rule of a few keywords and for the value matches in a few fixed texts, in the
// profile's own text and in each NUL-separated text after it. Every match must lie inside
// its text, in order, not overlapping, of a value rule that does something; DateToYear and
// ShiftDate of every match must not throw, and a year made of a date is its own year.
void FuzzProfile(std::span<const uint8_t> input);

// The bytes as the supplemental TEXT of a one-dataset file (its delimiter the primary TEXT's
// when it is one a TEXT may take), read by ReadFilePlaces. The read must either refuse with
// an EFCSError or locate every keyword and value inside the supplemental TEXT, in order, the
// file's bytes at each value being the value with its delimiters doubled.
void FuzzSText(std::span<const uint8_t> input);
