// Every place an FCS file can hold text that identifies someone: each dataset's TEXT
// keywords, its supplemental TEXT's keywords with the bytes they lie in, and every run of
// bytes no keyword holds (ANALYSIS, gaps between segments, bytes after the last one), read
// so that a study of thousands of files costs their TEXTs, not their DATA.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fcs/os/system.h"

// A keyword of a supplemental TEXT, located in the file.
struct TSTextKeyword {
  std::string Keyword;
  std::string Value;
  int64_t ValueOffset = 0;  // the value's bytes in the file, as stored (delimiters doubled)
  int64_t ValueLength = 0;
  int64_t KeywordOffset = 0;  // the keyword's first byte in the file: a pair removed goes from here
};

// A run of bytes of the file that no keyword holds.
struct TByteRange {
  int64_t Offset = 0;
  int64_t Length = 0;
  // For messages: "ANALYSIS of dataset 1", "bytes between segments", "bytes after the last segment".
  std::string What;
};

struct TDataSetPlaces {
  int32_t Index = 0;  // in the chain, from 0
  // The primary TEXT's keywords and values in stored order (TPreText::Keys/Values).
  std::vector<std::string> Keys;
  std::vector<std::string> Values;
  char Delimiter = '/';
  // A supplemental TEXT that lies apart from the primary TEXT: its bytes and keywords. One
  // that lies inside the primary TEXT (some instruments point at it) has SText empty and
  // STextInsidePrimary true: cleaning the primary TEXT cleans it.
  int64_t STextOffset = 0;
  int64_t STextLength = 0;
  bool STextInsidePrimary = false;
  std::vector<TSTextKeyword> SText;
  TByteRange Analysis;  // Length 0: none
};

struct TFilePlaces {
  std::string Path;
  int64_t Size = 0;
  std::vector<TDataSetPlaces> DataSets;
  // Bytes outside every HEADER, TEXT, supplemental TEXT, DATA and ANALYSIS of the chain, and
  // every dataset's ANALYSIS, in file order.
  std::vector<TByteRange> Unnamed;
};

// Reads the places of the FCS file at path through system: the HEADERs and TEXTs of its
// chain, the supplemental TEXTs, and nothing of DATA or ANALYSIS. Throws EFCSError naming the
// file when it cannot be opened or is no FCS file, when its first dataset does not read (a
// later one that does not read ends the chain, as the library reads it, and its bytes lie
// among the unnamed ones), and for a supplemental TEXT that cannot be searched as keywords
// (a flag could hide in it unseen): one that reaches past the end of the file, holds more
// than 64 MiB, overlaps the primary TEXT without lying inside it, or does not read as the
// standard writes a TEXT (the delimiter first, doubled delimiters escaped ones, keywords of
// printable bytes, each with a value; blanks after the last delimiter are padding). No
// message quotes a keyword's value. $BEGINSTEXT/$ENDSTEXT that do not read as offsets name
// no segment, so the bytes they meant lie among the unnamed ones. DATA is every byte that the
// decoder reads or that the HEADER or $BEGINDATA/$ENDDATA name. Unnamed ranges say "bytes
// between segments", "bytes after the last segment" or "ANALYSIS of dataset N" (from 0).
TFilePlaces ReadFilePlaces(const std::string& path, TSystem& system = DefaultSystem());

// Hands the bytes of range to sink as pieces of at most 1 MiB, each with the file offset of
// its first byte; consecutive pieces overlap by overlap bytes (less than 1 MiB), so that a
// match no longer than that is whole in one of them. The bytes a piece views live until sink
// returns. Throws EFCSError when the file cannot be opened, on a read failure and when the
// file ends inside range.
void ForEachRangePiece(const std::string& path, const TByteRange& range, size_t overlap,
                       const std::function<void(int64_t offset, std::string_view bytes)>& sink,
                       TSystem& system = DefaultSystem());
