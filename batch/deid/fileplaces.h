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

// Reads the places of the FCS file at path through system. Throws EFCSError naming the file
// when it cannot be opened or is no FCS file, and for a supplemental TEXT that does not read
// as keywords (a flag could hide in it unseen).
TFilePlaces ReadFilePlaces(const std::string& path, TSystem& system = DefaultSystem());

// Hands the bytes of range to sink as pieces of at most 1 MiB, each with the file offset of
// its first byte; consecutive pieces overlap by overlap bytes, so that a match shorter than
// that is whole in one of them. Throws EFCSError on a read failure.
void ForEachRangePiece(const std::string& path, const TByteRange& range, size_t overlap,
                       const std::function<void(int64_t offset, std::string_view bytes)>& sink,
                       TSystem& system = DefaultSystem());
