// The keyword copies a journal names, found in a TEXT as it stands now: what undo puts
// back and what verify compares with the journal.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/journal/journal.h"

class TPreText;

// The value of one keyword copy in the store now; no Position when the copy is missing.
struct TCopyNow {
  std::optional<int32_t> Position;
  std::string Value;
};

// Where each copy of a keyword stands, by the keyword as stored (byte for byte).
class TKeywordCopies {
public:
  explicit TKeywordCopies(const TPreText& store);
  // store must be the one the index was made of, unchanged since.
  TCopyNow Now(const TPreText& store, const TKeywordChange& change) const;

private:
  std::map<std::string, std::vector<int32_t>> positions_;
};

// What a journalled value becomes when it is put back: an empty value (a TEXT that wrote
// empty values as doubled delimiters) as the save itself writes one, a single blank.
std::string RestoredValue(const std::string& value);

// True when the copy is as journalled: present with the value (or the blank a save wrote
// for an empty one), or missing when the journal has it missing.
bool Holds(const TCopyNow& now, bool present, const std::string& value);
