// What a rule's action makes of a value: a date reduced to its year or shifted by the
// study's offset, a pseudonym drawn for a value and kept for the whole study.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "batch/deid/profile.h"

// A date or date-time in one of the forms FCS files and workspaces write it, reduced to its
// year: "19-JUL-2013" -> "01-JAN-2013" (and the same month case as written), FCS 3.2's
// "2013-07-19T10:22:05+01:00" -> "2013-01-01T00:00:00+01:00", "$LAST_MODIFIED"'s
// "19-JUL-2013 10:22:05.00" -> "01-JAN-2013 00:00:00.00", ISO "2013-07-19" ->
// "2013-01-01", "07/19/2013" -> "01/01/2013". nullopt when text reads as no date.
std::optional<std::string> DateToYear(std::string_view text);
// The same forms moved by days (negative: earlier), in their own form; nullopt when text
// reads as no date. A time alone is not moved by whole days, so it comes back unchanged.
std::optional<std::string> ShiftDate(std::string_view text, int32_t days);

// The study's secrets: the pseudonyms drawn so far and the date offset, drawn at random
// (RandomBytes, fcs/os/randombytes.h), never derived from a value.
class TPseudonyms {
public:
  // Draws the date offset: a whole number of days, between 1 and 3 years back (-1095 to
  // -365), never 0. Throws EFCSError as RandomBytes does; so does Of when it draws.
  TPseudonyms();
  // For tests: a given offset, pseudonyms still drawn at random.
  explicit TPseudonyms(int32_t dateOffsetDays);

  // The pseudonym of value: the same for the same value (byte for byte) across the whole
  // study, a new one drawn for a value not met before ("ID-" and 8 random capital letters
  // without I and O, never one given to another value). Letters only, so that no digit or
  // date rule flags a pseudonym.
  const std::string& Of(std::string_view value);
  int32_t DateOffsetDays() const { return dateOffsetDays_; }
  // Every value and its pseudonym, for the key file.
  const std::map<std::string, std::string, std::less<>>& Map() const { return map_; }

private:
  int32_t dateOffsetDays_ = 0;
  std::map<std::string, std::string, std::less<>> map_;
  std::map<std::string, std::string, std::less<>> taken_;  // pseudonym -> value
};

// True for text of the form a pseudonym has ("ID-" and 8 letters of the pseudonym alphabet).
bool IsPseudonym(std::string_view text);

// What action makes of a whole value for a keyword rule: the new value, or nullopt when the
// keyword is to be removed (Remove, or Year/Shift of a value that reads as no date). Keep
// returns the value. Pseudonym returns a value that already has a pseudonym's form
// (IsPseudonym) as it is, so that a value pseudonymised before is not drawn again; Year and
// Blank give back what they are given when it is already their result ("01-JAN-2013",
// " "), so that a second run over cleaned copies changes nothing.
std::optional<std::string> ApplyAction(TDeidAction action, std::string_view value, TPseudonyms& pseudonyms);
