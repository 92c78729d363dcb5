// The keyword store of one TEXT segment: the keyword/value pairs in file order, kept
// byte for byte as read, the per-parameter table the parser fills, and the writing of
// the pairs back out as a TEXT segment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "numeric/matrices.h"

// One parameter as the TEXT parser saw it. A snapshot: renames through SetValue do not
// change it.
struct TPar {
  std::string ShortName;  // $PnN trimmed, or "nn" + index when blank
  int32_t Bits = 0;       // $PnB
  int32_t Bytes = 0;      // bytes one byte-aligned value occupies
  int64_t Range = 0;      // $PnR
  int64_t RangeMask = 0;  // Range - 1: the list-mode integer mask
  double Decades = 0.0;   // first number of $PnE
  double LogOffset = 0.0; // second number of $PnE
  double Gain = 0.0;      // $PnG
  bool BigEndian = false;
  bool DisplayLog = false;
};

// The keyword of parameter number parNumber (from 1): prefix + n + suffix, as "$P3N".
std::string ParKey(int64_t parNumber, std::string_view suffix, std::string_view prefix = "$P");

class TPreText {
public:
  explicit TPreText(int32_t eventSelection);
  virtual ~TPreText() = default;
  TPreText(const TPreText&) = delete;
  TPreText& operator=(const TPreText&) = delete;

  int32_t EventSelection;
  char DataType = 0;  // first byte of $DATATYPE, upper-cased
  char Mode = 0;      // first byte of $MODE, upper-cased
  char Delimiter = '/';
  int32_t MSWPar = 0;  // parameter numbers (from 1), 0 = none
  int32_t LSWPar = 0;
  int32_t TimePar = 0;
  int32_t TimeBits = 0;
  int32_t EventCountPar = 0;
  int32_t NPar = 0;
  int32_t CellParCount = 0;
  std::vector<TPar> Pars;

  // The keywords and values in stored order. Keys may hold one entry more than Values:
  // a segment that ended right after a keyword leaves it without a value slot.
  const std::vector<std::string>& Keys() const { return keys_; }
  const std::vector<std::string>& Values() const { return values_; }

  // Position of the first keyword equal to key ignoring ASCII case, or -1.
  int32_t KeyIndex(std::string_view key) const;
  // The value, or "" when the keyword is missing. Throws EFCSError("List index (k) out of
  // bounds") for a keyword without a value slot.
  std::string GetValue(std::string_view key) const;
  // Replaces the first such keyword's value in place, or appends the pair at the end.
  void SetValue(std::string_view key, std::string_view value);
  // Removes the first such keyword with its value, so that undoing an edit that added a
  // keyword leaves the store as it was; later duplicates stay. False when the keyword is
  // missing. Throws EFCSError("List index (k) out of bounds") for a keyword without a value
  // slot, as a lookup does.
  bool RemoveValue(std::string_view key);

  // The n of "$P<n>...", or -1.
  int32_t GetParNum(std::string_view key) const;
  // $PAR when positive; when 0 or negative the largest $P number; 0 when anything fails.
  int32_t ParCount() const;
  // By parameter index i (from 0; keyword number i + 1).
  std::string ParShortName(int32_t parIndex) const;
  std::string ParLongName(int32_t parIndex) const;
  std::string ParSomeName(int32_t parIndex) const;
  // "$P" + n + suffix, or "P" + n + suffix when that is empty; n counts from 1.
  std::string ParOfParValue(int32_t parNumber, std::string_view suffix) const;
  // Index of the parameter that carries name, or -1 (the four passes of TParNameIndex).
  // Many lookups in one store are cheaper through one TParNameIndex.
  int32_t ParIndByName(std::string_view name) const;

  // Finds the time and event-counter parameters and sets CellParCount.
  void FixTime();

  // Appends the segment to out: the delimiter, then every pair that has a value, each item
  // with its delimiters doubled and an empty item written as one space.
  void WriteTo(std::string& out) const;
  void WriteItem(std::string_view item, std::string& out) const;

  // The spillover table of this store; fills spillPars with the parameter indices. A table
  // of more than parCount parameters (those of the dataset it belongs to) is unreadable.
  TMatrix GetSpillover(TIntVector& spillPars, int32_t parCount) const;

protected:
  void AddKey(std::string key);
  void AddValue(std::string value);
  void AppendPair(std::string key, std::string value);

private:
  std::string ValueAt(int32_t position) const;

  std::vector<std::string> keys_;
  std::vector<std::string> values_;
  // Upper-cased keyword -> first position; keeps lookups constant-time on large segments.
  std::unordered_map<std::string, int32_t> index_;
};
