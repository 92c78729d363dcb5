// The TEXT segment parser: tokenises one segment into the keyword store and derives the
// dataset-wide settings and the per-parameter table that event decoding works from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fcs/pretext.h"

// The two flags of a dataset that the parser sets.
struct TDataFlags {
  bool BadData = false;    // events cannot be decoded; every value reads as 0
  bool BitPacked = false;  // DATA must be read bit by bit
};

class TText : public TPreText {
public:
  // Parses segment, the bytes of one TEXT segment from its first delimiter to its last
  // byte (bytes past the end of the file already given as zero bytes). dataLength is the
  // length of the dataset's DATA entry in the HEADER, or nothing when the HEADER gives
  // DATA start 0 (the offsets are in $BEGINDATA/$ENDDATA then, and so is the length);
  // flags are the dataset's; the variable-length ASCII message goes to report (the
  // dataset's stream's reporter). Throws EFCSError ("FCS Error: Cannot get mandatory pars",
  // "Error reading a dataset", also for a count of events derived from a DATA length that
  // no 32-bit count holds) or EConvertError for keywords that must convert and do not,
  // $TOT among them when it holds no 32-bit count.
  TText(std::span<const std::byte> segment, std::optional<int64_t> dataLength, int32_t eventSelection,
        TDataFlags& flags, const TReporter& report = CurrentReporter());

  int32_t EventCount = 0;  // events to decode, after event selection
  int32_t TotEvents = 0;   // $TOT as read
  std::array<int32_t, 8> ByteOrd{};
  int32_t ByteOrdCount = 0;
  int32_t PrismPar = 0;
  double TimeStep = 0.0;

  // The trimmed value as a 64-bit integer; 0 when it trims to nothing.
  int64_t IntValue(std::string_view key) const;
  // The same as a 32-bit integer; a value that does not fit fails the conversion as any
  // other bad number does, never keeping only its low bits.
  int32_t Int32Value(std::string_view key) const;

  // More parameters than any instrument records; a larger $PAR is a damaged file, and
  // believing it would size tables from a number the file cannot back.
  static constexpr int32_t kMaxParameters = 100000;

private:
  // Splits the segment into the store's pairs; a doubled delimiter is an escaped one
  // unless the file writes empty values so (see TTolerances), and a last value that the
  // segment's end cuts keeps its last byte.
  void Tokenise(std::span<const std::byte> segment);
  bool ReadMandatory();
  void ReadByteOrder();
  void ReadParameters(TDataFlags& flags, const TReporter& report);
  char ParDataType(int32_t parNumber) const;
  int64_t SetWidths(TDataFlags& flags);
  void CountEvents(std::optional<int64_t> headerDataLength, int64_t bytesPerEvent, TDataFlags& flags);
  // The DATA length $BEGINDATA/$ENDDATA give; 0 when they give none.
  int64_t KeywordDataLength() const;
  static constexpr int64_t kLargestDataOffset = int64_t{1} << 60;
  void SelectEvents();
};
