// What makes a study safe to share: a profile of rules, read from a plain text file as a
// vocabulary is (share/tolvink/profiles/*.txt as installed, beside the vocabularies), each
// rule a keyword (its exact name or a pattern) or a kind of value, with what to do to it.
//
// A profile file holds two sections; '#' begins a comment line and blank lines are skipped.
//   [keywords]  "NAME = ACTION": NAME is a keyword compared as the library compares keywords
//               (ASCII case ignored, blanks around it trimmed); a NAME holding '*' is a
//               pattern, '*' standing for any run of characters ("*PATIENT*").
//   [values]    "KIND = ACTION": a kind of value searched inside every value no keyword
//               rule names, and inside file and folder names and workspace fields:
//               "date", "time", "email", "guid", or "digits N" (a run of N or more digits
//               that is no part of a decimal number, N from 4 to 64; letters beside the
//               run do not save it: MRN12345678; one digit repeated, 00000000, is no
//               such run). Dates and times are read in the forms batch/deid/dateforms.h
//               names; a date, time or guid counts only where no letter or digit touches
//               it. year and shift take the kind date only.
// ACTION is one of: remove, blank, pseudonym, year, shift, keep.
//   remove     the keyword goes (a value match: the keyword that holds it goes)
//   blank      the value becomes one blank (FCS forbids an empty value)
//   pseudonym  the value (a value match: the matched text) becomes the study's pseudonym of it
//   year       a date keeps its year only: $DATE becomes 01-JAN-YYYY, date-times their year's
//              first moment in their own form; a value that reads as no date goes
//   shift      a date or date-time moves by the study's one offset (whole days); a value
//              that reads as no date goes
//   keep       left as it is; no value rule looks at it
// An exact keyword rule wins over a pattern; among patterns, and among value rules, the
// first in the file wins; a keep value rule claims its stretch from the rules after it.
// A keyword rule naming (or a pattern matching) a keyword that decides where segments lie
// or how DATA decodes, $PnN, any other $Pn keyword but $PnS, or a spillover table is
// refused with its file and line; value rules never look at those. A pattern is tried on
// one keyword of each such kind ($P1N, $P12B, $BEGINDATA, $DFC1TO2, ...): "$P*" and "*N"
// are refused, "$P*S" is not, and KeywordRule still never gives a rule for an untouchable
// keyword that a pattern matches ("$P99*" and $P99N).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TDeidAction { Remove, Blank, Pseudonym, Year, Shift, Keep };

// "remove", "blank", ...
std::string_view ActionName(TDeidAction action);

enum class TValueKind { Date, Time, Email, Guid, Digits };

struct TDeidRule {
  bool IsValueRule = false;
  std::string Keyword;  // a keyword rule: the name or pattern as written
  bool IsPattern = false;
  TValueKind Kind = TValueKind::Date;  // a value rule
  int32_t MinDigits = 0;               // a "digits N" rule
  TDeidAction Action = TDeidAction::Keep;
  std::string Source;  // the profile's name or file
  int32_t Line = 0;

  // "safe-harbor line 12: PATIENT ID = pseudonym", for scan's and deidentify's reports.
  std::string Describe() const;
};

// One stretch of a text that a value rule flags.
struct TValueMatch {
  const TDeidRule* Rule = nullptr;
  size_t Begin = 0;  // bytes of the text
  size_t Length = 0;
};

class TDeidProfile {
public:
  // The profile of text read from source. Throws EBatchError("<source> line N: ...") for a
  // line outside a section, an unknown section, action or kind, a malformed line, a rule
  // naming a keyword no rule may touch, and a keyword named twice.
  static TDeidProfile Parse(std::string_view text, const std::string& source);
  // A shipped profile by its name ("safe-harbor", "limited"), looked up in folder, or a
  // profile file at that path; throws EBatchError naming what it tried when neither is.
  static TDeidProfile Load(const std::string& nameOrPath, const std::string& folder);

  const std::string& Source() const { return source_; }
  const std::vector<TDeidRule>& Rules() const { return rules_; }

  // The keyword rule that names keyword, or nullptr; nullptr always for a keyword no rule
  // may touch (IsUntouchable).
  const TDeidRule* KeywordRule(std::string_view keyword) const;
  // Every stretch of text a value rule flags, in order, not overlapping (the first rule in
  // the file wins a stretch two would flag). Stretches a keep rule claims are not among
  // them: nothing is to be done there.
  std::vector<TValueMatch> ValueMatches(std::string_view text) const;

private:
  std::string source_;
  std::vector<TDeidRule> rules_;
};

// True for a keyword de-identification never touches: the offsets of segments, what decides
// how DATA decodes ($DATATYPE, $MODE, $BYTEORD, $PAR, $TOT, $PnB, $PnR, $PnE, $PnDATATYPE),
// $PnN and every other $Pn keyword but $PnS, and the spillover tables ($SPILLOVER, SPILL,
// $SPILL, $COMP, $DFCiTOj).
bool IsUntouchable(std::string_view keyword);

// Where the shipped profiles are: <program's data folder>/profiles, beside the vocabulary
// folder (PlaceOfData, fcs/os/places.h); "" when it cannot be told.
std::string ShippedProfileFolder();

// The profile a run uses when none is named.
inline constexpr std::string_view kDefaultProfile = "safe-harbor";
