/*
 * Turns the text of a de-identification profile into an ordered list of rules and applies that
 * list to keywords and to free text. Loading finds the text, a parser built for that one text
 * checks each line and adds rules in file order, and the first bad line ends the parse through the
 * line error. Keyword lookup compares a name with the keyword rules, while value search runs one
 * finder per value rule and settles overlaps by rule order. Both hand out pointers into the
 * profile's own rule list, so the profile must outlive their results. A single test of untouchable
 * keywords guards parsing and lookup alike, so no rule reaches a keyword that decoding the data
 * depends on.
 */
#include "batch/deid/profile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

#include "batch/deid/dateforms.h"
#include "batch/plan/sheet.h"
#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "batch/text/lines.h"
#include "fcs/model/eventlayout.h"
#include "fcs/model/pretext.h"
#include "fcs/model/spillover.h"
#include "fcs/os/places.h"
#include "fcs/os/utf8path.h"
#include "numeric/common.h"

namespace fs = std::filesystem;

namespace {

// 1 MiB, the limit handed to ReadTextFile for shipped profiles and for paths alike.
constexpr int64_t kLargestProfile = int64_t{1} << 20;
// Fewer digits than this are the digits of every count and setting a file holds.
constexpr int32_t kFewestDigits = 4;
// Bounds the N of "digits N", not the run: a run of 100 digits still matches "digits 64".
constexpr int32_t kMostDigits = 64;

// A pattern is refused when it matches one of these: one keyword of each kind no rule may
// touch, spelled as files spell them. Patterns cannot count, so one parameter number of
// each length stands for all.
constexpr std::array<std::string_view, 39> kUntouchableSamples = {
    "$P1N",        "$P12N",          "$P1B",         "$P12B",       "$P3R",        "$P1E",      "$P1V",
    "$P1G",        "$P1DATATYPE",    "$P1L",         "$P1F",        "$P1O",        "$P1P",      "$P1T",
    "$P1D",        "$P1CALIBRATION", "$P1DISPLAY",   "$P1DET",      "$P1TAG",      "$P1ANALYTE", "$P1FEATURE",
    "$BEGINDATA",  "$ENDDATA",       "$BEGINANALYSIS", "$ENDANALYSIS", "$BEGINSTEXT", "$ENDSTEXT", "$NEXTDATA",
    "$DATATYPE",   "$MODE",          "$BYTEORD",     "$PAR",        "$TOT",        "$TIMESTEP", "$SPILLOVER",
    "SPILL",       "$SPILL",         "$COMP",        "$DFC1TO2"};

// These tests compare ASCII ranges instead of calling the <cctype> functions, so they don't depend
// on the locale and a negative char, such as a UTF-8 byte, is simply in none of them.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAlnum(char c) { return IsDigit(c) || IsLetter(c); }
bool IsHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Folds ASCII letters only; bytes of other characters stay as they are and match only themselves.
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// $DFCiTOj, FCS 2.0's compensation of detector i into j.
bool IsDfcKeyword(std::string_view key) {
  // The shortest form, $DFC1TO2, has 8 characters. Traced: the digits end at pos 5, "TO" fills 5
  // and 6, and the digit at 7 is what remains to be checked.
  if (key.size() < 8 || !StartsText("$DFC", key)) return false;
  size_t pos = 4;
  const size_t from = pos;
  while (pos < key.size() && IsDigit(key[pos])) ++pos;
  // Asks for a digit before "TO" and at least one character after it; without the second test
  // all_of below would accept "$DFC12TO", since it is true for an empty range.
  if (pos == from || pos + 2 >= key.size() || !SameText(key.substr(pos, 2), "TO")) return false;
  pos += 2;
  return std::all_of(key.begin() + static_cast<std::ptrdiff_t>(pos), key.end(), IsDigit);
}

// Why no rule may touch keyword; "" when one may.
std::string UntouchableReason(std::string_view keyword) {
  // Trimmed here so that a name padded with blanks can't slip past the tests; KeywordRule trims
  // its keyword as well.
  const std::string_view key = Trim(keyword);
  if (IsOffsetKeyword(key)) return "it says where a segment lies";
  if (IsLayoutKeyword(key)) return "it decides how DATA decodes";
  if (IsSpillKeyword(key) || SameText(key, "$SPILL") || IsDfcKeyword(key)) return "it holds a spillover table";
  // Of the numbered parameter keywords only those with the suffix S, such as $P1S, are left open
  // to rules.
  if (const std::optional<TParKeyword> par = ParseParKeyword(key); par && par->Suffix != "S") {
    return par->IsShortName() ? "it names a parameter" : "it describes how a parameter was measured";
  }
  return {};
}

// Case-insensitive search of part in text from start, linear in both (Knuth, Morris, Pratt).
size_t FindFolded(std::string_view text, std::string_view part, size_t start) {
  // An empty part comes from two stars side by side in a pattern; it matches where the search
  // stands.
  if (part.empty()) return start;
  // border[i] is the length of the longest proper prefix of part that also ends at i, for "ABAB"
  // 0, 0, 1, 2. After a mismatch the search falls back to that length instead of starting over.
  std::vector<size_t> border(part.size(), 0);
  for (size_t i = 1, k = 0; i < part.size(); ++i) {
    while (k > 0 && Fold(part[i]) != Fold(part[k])) k = border[k - 1];
    if (Fold(part[i]) == Fold(part[k])) ++k;
    border[i] = k;
  }
  // k counts the characters of part matched so far. i never moves back, which keeps the search
  // linear even for repetitive text.
  for (size_t i = start, k = 0; i < text.size(); ++i) {
    while (k > 0 && Fold(text[i]) != Fold(part[k])) k = border[k - 1];
    if (Fold(text[i]) == Fold(part[k])) ++k;
    // i is the match's last character: "AB" in "xab" completes at i = 2 and gives 2 + 1 - 2 = 1.
    if (k == part.size()) return i + 1 - part.size();
  }
  return std::string_view::npos;
}

// '*' stands for any run of characters. With no other wildcard, taking each piece between
// stars at its first place after the last is never wrong, so no backtracking is needed.
bool PatternMatches(std::string_view pattern, std::string_view text) {
  // The text before the first star and after the last one is anchored to the ends of the text;
  // only the pieces between stars are searched for. "A*B*C" on "AXBYC" has head "A" and tail "C",
  // and finds "B" at 1 in the middle "XBY".
  const size_t firstStar = pattern.find('*');
  if (firstStar == std::string_view::npos) return SameText(pattern, text);
  const size_t lastStar = pattern.rfind('*');
  const std::string_view head = pattern.substr(0, firstStar);
  const std::string_view tail = pattern.substr(lastStar + 1);
  // Keeps head and tail from sharing characters: "AB*BA" does not match "ABA", as 2 + 2 is more
  // than 3. It also keeps the substr calls below within the text.
  if (head.size() + tail.size() > text.size()) return false;
  if (!SameText(text.substr(0, head.size()), head) || !SameText(text.substr(text.size() - tail.size()), tail)) {
    return false;
  }
  const std::string_view middle = text.substr(head.size(), text.size() - head.size() - tail.size());
  size_t at = 0;
  size_t piece = firstStar + 1;
  // With a single star, piece starts beyond lastStar and the loop never runs: matching head and
  // tail is then enough.
  while (piece < lastStar) {
    const size_t star = pattern.find('*', piece);
    const std::string_view part = pattern.substr(piece, star - piece);
    const size_t found = FindFolded(middle, part, at);
    if (found == std::string_view::npos) return false;
    // The next piece must begin after this one ends, so pieces match in order and never overlap.
    at = found + part.size();
    piece = star + 1;
  }
  return true;
}

// A found run of bytes in the searched text, by its first byte and its length.
struct TStretch {
  size_t Begin = 0;
  size_t Length = 0;
};

// Neither side of a run touches a decimal point or comma that has a digit beyond it: the
// run is then part of a number such as 0.12345678 or 1234567,5.
bool PartOfDecimal(std::string_view text, size_t begin, size_t end) {
  const auto separator = [](char c) { return c == '.' || c == ','; };
  if (begin >= 2 && separator(text[begin - 1]) && IsDigit(text[begin - 2])) return true;
  return end + 1 < text.size() && separator(text[end]) && IsDigit(text[end + 1]);
}

// No letter or digit touches the stretch, nor a separator with a digit beyond it: "22:05"
// is no time of its own inside 10:22:05, nor 19.07.2013 a date inside 1.19.07.2013.
bool StandsAlone(std::string_view text, size_t begin, size_t end) {
  // The colon counts here but not in PartOfDecimal, because a time can be part of a longer time.
  const auto separator = [](char c) { return c == '.' || c == ',' || c == ':'; };
  if (begin > 0 && IsAlnum(text[begin - 1])) return false;
  if (end < text.size() && IsAlnum(text[end])) return false;
  if (begin >= 2 && separator(text[begin - 1]) && IsDigit(text[begin - 2])) return false;
  return !(end + 1 < text.size() && separator(text[end]) && IsDigit(text[end + 1]));
}

// Dates and times are tried where a word begins, so that none is read out of a longer
// number or a name.
template <typename TRead>
std::vector<TStretch> FindForms(std::string_view text, TRead read) {
  // The stretches come out in ascending order without overlap, as the search resumes behind each
  // accepted form. A rejected one moves on by a single byte, and the word-start test then passes
  // over the rest of that word.
  std::vector<TStretch> found;
  size_t i = 0;
  while (i < text.size()) {
    if (IsAlnum(text[i]) && (i == 0 || !IsAlnum(text[i - 1]))) {
      // The form's own Begin and Length are used, both for the test of its neighbours and for the
      // result, rather than i.
      if (const std::optional<TDateForm> form = read(text, i);
          form && StandsAlone(text, form->Begin, form->Begin + form->Length)) {
        found.push_back({form->Begin, form->Length});
        i = form->Begin + form->Length;
        continue;
      }
    }
    ++i;
  }
  return found;
}

bool IsLocalChar(char c) { return IsAlnum(c) || std::string_view("._%+-'").find(c) != std::string_view::npos; }
bool IsDomainChar(char c) { return IsAlnum(c) || c == '.' || c == '-'; }

// name@host.domain, the domain's last label of two letters or more.
bool ValidDomain(std::string_view domain) {
  const size_t lastDot = domain.rfind('.');
  if (lastDot == std::string_view::npos) return false;
  size_t start = 0;
  // Uses <= so that a domain ending in a dot yields one last empty label and is refused; the loop
  // ends once start is size + 1.
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    const std::string_view label = domain.substr(start, dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    start = dot + 1;
  }
  const std::string_view top = domain.substr(lastDot + 1);
  return top.size() >= 2 && std::all_of(top.begin(), top.end(), IsLetter);
}

// Works outwards from each '@': left over local characters down to floor, right over domain
// characters. Leading dots of the name and trailing dots or hyphens of the domain are dropped
// first, so the full stop of a sentence stays out of the match.
std::vector<TStretch> FindEmails(std::string_view text) {
  std::vector<TStretch> found;
  size_t floor = 0;  // no address reaches back before the end of the last or an '@'
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    size_t begin = at;
    while (begin > floor && IsLocalChar(text[begin - 1])) --begin;
    while (begin < at && text[begin] == '.') ++begin;
    size_t end = at + 1;
    while (end < text.size() && IsDomainChar(text[end])) ++end;
    while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
    // Set even when the candidate is rejected, so the name of a later address can't reach back
    // across this '@'.
    floor = at + 1;
    if (begin == at || !ValidDomain(text.substr(at + 1, end - at - 1))) continue;
    found.push_back({begin, end - begin});
    // After a match the floor rises to its end, which keeps the stretches from overlapping.
    floor = end;
  }
  return found;
}

// 8-4-4-4-12 hexadecimal digits at pos.
bool GuidAt(std::string_view text, size_t pos) {
  // pos is a copy that walks over digits and hyphens, with its bound checked before each read, so
  // a text that ends early gives false. No hyphen is expected after the last group.
  static constexpr std::array<size_t, 5> kGroups = {8, 4, 4, 4, 12};
  for (size_t g = 0; g < kGroups.size(); ++g) {
    for (size_t k = 0; k < kGroups[g]; ++k, ++pos) {
      if (pos >= text.size() || !IsHex(text[pos])) return false;
    }
    if (g + 1 < kGroups.size()) {
      if (pos >= text.size() || text[pos] != '-') return false;
      ++pos;
    }
  }
  return true;
}

// 36 is 32 hexadecimal digits and 4 hyphens. Both letter cases are accepted.
std::vector<TStretch> FindGuids(std::string_view text) {
  constexpr size_t kGuidLength = 36;
  std::vector<TStretch> found;
  size_t i = 0;
  while (i < text.size()) {
    // A GUID can't start in the middle of a word, so the tail of a longer hexadecimal run is not
    // taken for its first group.
    if (i > 0 && IsAlnum(text[i - 1])) {
      ++i;
      continue;
    }
    // Braces belong to the match, so they are replaced together with the GUID. With '{' at i, the
    // closing brace is at i + 37 and the stretch is 38 bytes long. If that brace is missing, the
    // scan steps past '{' and finds the bare GUID next.
    const bool braced = text[i] == '{' && GuidAt(text, i + 1) && i + kGuidLength + 1 < text.size() &&
                        text[i + kGuidLength + 1] == '}';
    if (braced) {
      found.push_back({i, kGuidLength + 2});
      i += kGuidLength + 2;
      continue;
    }
    if (GuidAt(text, i) && (i + kGuidLength >= text.size() || !IsAlnum(text[i + kGuidLength]))) {
      found.push_back({i, kGuidLength});
      i += kGuidLength;
      continue;
    }
    ++i;
  }
  return found;
}

// Letters beside the run do not save it: a sample number such as MRN12345678 identifies
// as well as the digits alone. One digit repeated (00000000: zero padding, the CRC field
// FCS 3 files end with) identifies nothing.
std::vector<TStretch> FindDigits(std::string_view text, int32_t minDigits) {
  std::vector<TStretch> found;
  size_t i = 0;
  while (i < text.size()) {
    if (!IsDigit(text[i])) {
      ++i;
      continue;
    }
    const size_t begin = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    // The run is taken whole before it is measured, so "digits 6" on a run of nine digits gives
    // one stretch of nine.
    const std::string_view run = text.substr(begin, i - begin);
    // True when no digit differs from the first one; the run is never empty here.
    const bool repeated = run.find_first_not_of(run.front()) == std::string_view::npos;
    if (run.size() >= static_cast<size_t>(minDigits) && !repeated && !PartOfDecimal(text, begin, i)) {
      found.push_back({begin, i - begin});
    }
  }
  return found;
}

// Stretches of one call don't overlap each other, but those of two kinds may, such as a digit run
// inside a GUID. ValueMatches sorts that out by the order of the rules.
std::vector<TStretch> FindKind(const TDeidRule& rule, std::string_view text) {
  switch (rule.Kind) {
    case TValueKind::Date: return FindForms(text, ReadDateAt);
    case TValueKind::Time: return FindForms(text, ReadTimeAt);
    case TValueKind::Email: return FindEmails(text);
    case TValueKind::Guid: return FindGuids(text);
    case TValueKind::Digits: return FindDigits(text, rule.MinDigits);
  }
  return {};
}

// AddValueRule compares the profile's words with these names and Describe prints them, so changing
// one changes what a profile may say.
std::string_view KindName(TValueKind kind) {
  switch (kind) {
    case TValueKind::Date: return "date";
    case TValueKind::Time: return "time";
    case TValueKind::Email: return "email";
    case TValueKind::Guid: return "guid";
    case TValueKind::Digits: return "digits";
  }
  return "date";
}

// None holds only until the first section header, and a rule met in that state is an error.
enum class TSection { None, Keywords, Values };

// Serves one Parse call: it moves rules_ out at the end, and section_ and the line maps would
// carry over into a second. The code relies on fail_ not returning; SectionOf and ActionOf end in
// it without a return value.
class TProfileParser {
public:
  explicit TProfileParser(const std::string& source) : source_(source), fail_(LineError(source)) {}

  std::vector<TDeidRule> Parse(std::string_view text) {
    ForEachLine(text, [&](int64_t lineNumber, std::string_view line) { ParseLine(lineNumber, Trim(line)); });
    return std::move(rules_);
  }

private:
  void ParseLine(int64_t lineNumber, std::string_view line) {
    // A '#' starts a comment only at the start of a line. After a rule it becomes part of the
    // action, so "date = remove # all" is refused as an unknown action.
    if (line.empty() || line.front() == '#') return;
    // A section may be opened again later, and its rules simply join the list. A keyword that
    // starts with '[' can't be written as a rule.
    if (line.front() == '[') {
      section_ = SectionOf(lineNumber, line);
      return;
    }
    if (section_ == TSection::None) fail_(lineNumber, "a rule before the first section ([keywords] or [values])");
    // The last '=' splits: a keyword may hold one, an action never does.
    const size_t equals = line.rfind('=');
    if (equals == std::string_view::npos) {
      fail_(lineNumber, "expected " + std::string(section_ == TSection::Keywords ? "KEYWORD" : "KIND") +
                            " = ACTION, found " + Quoted(line));
    }
    TDeidRule rule;
    rule.Source = source_;
    rule.Line = static_cast<int32_t>(lineNumber);
    // Read before the left side, so a line wrong on both sides is reported for its action.
    rule.Action = ActionOf(lineNumber, Trim(line.substr(equals + 1)));
    const std::string_view left = Trim(line.substr(0, equals));
    if (section_ == TSection::Keywords) {
      AddKeywordRule(lineNumber, left, std::move(rule));
    } else {
      AddValueRule(lineNumber, left, std::move(rule));
    }
  }

  TSection SectionOf(int64_t lineNumber, std::string_view line) const {
    if (line == "[keywords]") return TSection::Keywords;
    if (line == "[values]") return TSection::Values;
    fail_(lineNumber, "unknown section " + std::string(line) + "; the sections are [keywords] and [values]");
  }

  TDeidAction ActionOf(int64_t lineNumber, std::string_view word) const {
    // The comparison is exact: "Remove" with a capital is unknown.
    for (const TDeidAction action : {TDeidAction::Remove, TDeidAction::Blank, TDeidAction::Pseudonym,
                                     TDeidAction::Year, TDeidAction::Shift, TDeidAction::Keep}) {
      if (word == ActionName(action)) return action;
    }
    fail_(lineNumber, "unknown action " + Quoted(word) + "; the actions are remove, blank, pseudonym, year, shift "
                      "and keep");
  }

  void AddKeywordRule(int64_t lineNumber, std::string_view keyword, TDeidRule rule) {
    if (keyword.empty()) fail_(lineNumber, "a rule without a keyword");
    rule.Keyword = std::string(keyword);
    rule.IsPattern = keyword.find('*') != std::string_view::npos;
    if (rule.IsPattern) {
      // "$P*" is refused because it matches $P1N, while "$P*S" matches none of the samples and
      // passes. A pattern that reaches an untouchable keyword no sample stands for still does it
      // no harm, since KeywordRule checks the keyword itself first.
      for (const std::string_view sample : kUntouchableSamples) {
        if (PatternMatches(keyword, sample)) {
          fail_(lineNumber, "the pattern " + Quoted(keyword) + " matches " + std::string(sample) +
                                ", which no rule may touch: " + UntouchableReason(sample));
        }
      }
    } else if (const std::string reason = UntouchableReason(keyword); !reason.empty()) {
      fail_(lineNumber, std::string(keyword) + " is a keyword no rule may touch: " + reason);
    }
    // Patterns are compared as written: two spellings of one pattern are still one.
    const auto [hit, added] = keywordLines_.try_emplace(UpperCase(keyword), lineNumber);
    // try_emplace leaves an existing entry alone, so hit->second is the line of the first rule.
    // The upper-cased key makes names that differ only in ASCII case one keyword.
    if (!added) {
      fail_(lineNumber, std::string(keyword) + " is named here and on line " + std::to_string(hit->second) +
                            "; a keyword has one rule");
    }
    rules_.push_back(std::move(rule));
  }

  void AddValueRule(int64_t lineNumber, std::string_view kind, TDeidRule rule) {
    rule.IsValueRule = true;
    // Splits "digits 8" into the word "digits" and the argument "8"; without a blank the whole
    // text is the word and the argument is empty.
    const std::string_view kindWord = kind.substr(0, kind.find_first_of(" \t"));
    const std::string_view argument = Trim(kind.substr(kindWord.size()));
    bool known = false;
    for (const TValueKind candidate :
         {TValueKind::Date, TValueKind::Time, TValueKind::Email, TValueKind::Guid, TValueKind::Digits}) {
      if (kindWord == KindName(candidate)) {
        rule.Kind = candidate;
        known = true;
      }
    }
    if (!known || kindWord.empty()) {
      fail_(lineNumber, "unknown kind of value " + Quoted(kind) + "; the kinds are date, time, email, guid and "
                        "digits N");
    }
    if (rule.Kind == TValueKind::Digits) {
      rule.MinDigits = DigitCount(lineNumber, argument);
    } else if (!argument.empty()) {
      fail_(lineNumber, "the kind " + std::string(kindWord) + " takes no number, found " + Quoted(kind));
    }
    // Only value rules are held to this; a keyword rule may ask for year or shift whatever the
    // keyword.
    if ((rule.Action == TDeidAction::Year || rule.Action == TDeidAction::Shift) && rule.Kind != TValueKind::Date) {
      fail_(lineNumber, std::string(ActionName(rule.Action)) + " changes dates only, not the kind " +
                            std::string(kindWord));
    }
    // The count is part of the name, so "digits 6" and "digits 9" may both stand, each with its
    // own action, while "digits 6" and "digits 06" are the same kind.
    const std::string name = rule.Kind == TValueKind::Digits ? "digits " + std::to_string(rule.MinDigits)
                                                             : std::string(kindWord);
    const auto [hit, added] = valueLines_.try_emplace(name, lineNumber);
    if (!added) {
      fail_(lineNumber, "the kind " + name + " is named here and on line " + std::to_string(hit->second) +
                            "; a kind has one rule");
    }
    rules_.push_back(std::move(rule));
  }

  int32_t DigitCount(int64_t lineNumber, std::string_view argument) const {
    int32_t count = 0;
    const auto parsed = std::from_chars(argument.data(), argument.data() + argument.size(), count);
    // from_chars stops at the first character that is no digit, so the test of ptr is what refuses
    // "8x"; a number too large for int32_t is reported through ec.
    if (argument.empty() || parsed.ec != std::errc() || parsed.ptr != argument.data() + argument.size() ||
        count < kFewestDigits || count > kMostDigits) {
      fail_(lineNumber, "digits takes the fewest digits a run must have, a whole number from " +
                            std::to_string(kFewestDigits) + " to " + std::to_string(kMostDigits) + ", found " +
                            Quoted(argument));
    }
    return count;
  }

  std::string source_;
  TLineError fail_;
  TSection section_ = TSection::None;
  // In file order, which decides between two patterns that match and between value rules whose
  // stretches overlap.
  std::vector<TDeidRule> rules_;
  std::map<std::string, int64_t> keywordLines_;  // upper-cased name or pattern -> line
  std::map<std::string, int64_t> valueLines_;    // kind -> line
};

// A plain name ("safe-harbor") may name a shipped profile; a path never does.
bool IsProfileName(std::string_view name) {
  // Without separators or a colon the name can't lead out of the folder it is joined to in Load.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

// Serves the error message of Load. Names are sorted because a directory is listed in no fixed
// order, and a folder that is absent or can't be opened gives "none".
std::string ShippedNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  if (!folder.empty() && fs::is_directory(PathFromUtf8(folder), error)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(PathFromUtf8(folder), error)) {
      if (entry.path().extension() == ".txt") names.push_back(Utf8FromPath(entry.path().stem()));
    }
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

}  // namespace

// These are also the words ActionOf accepts in a profile, so reading and reporting can't drift
// apart.
std::string_view ActionName(TDeidAction action) {
  switch (action) {
    case TDeidAction::Remove: return "remove";
    case TDeidAction::Blank: return "blank";
    case TDeidAction::Pseudonym: return "pseudonym";
    case TDeidAction::Year: return "year";
    case TDeidAction::Shift: return "shift";
    case TDeidAction::Keep: return "keep";
  }
  return "keep";
}

std::string TDeidRule::Describe() const {
  std::string left = Keyword;
  if (IsValueRule) left = Kind == TValueKind::Digits ? "digits " + std::to_string(MinDigits) : std::string(KindName(Kind));
  return Source + " line " + std::to_string(Line) + ": " + left + " = " + std::string(ActionName(Action));
}

// source only labels the rules and the error messages; nothing is read from it here.
TDeidProfile TDeidProfile::Parse(std::string_view text, const std::string& source) {
  TDeidProfile profile;
  profile.source_ = source;
  profile.rules_ = TProfileParser(source).Parse(text);
  return profile;
}

// A shipped profile wins over a file of the same name in the current folder; "./safe-harbor" holds
// a slash and so means the file. The error_code overloads make a failed lookup count as "not
// there", which leads on to the next choice and at last to the message below.
TDeidProfile TDeidProfile::Load(const std::string& nameOrPath, const std::string& folder) {
  std::error_code error;
  if (IsProfileName(nameOrPath) && !folder.empty()) {
    const fs::path shipped = PathFromUtf8(folder) / PathFromUtf8(nameOrPath + ".txt");
    if (fs::is_regular_file(shipped, error)) {
      // The source is the plain name rather than the path, so Describe and the error messages read
      // the same wherever the folder lies.
      return Parse(ReadTextFile(Utf8FromPath(shipped), kLargestProfile), nameOrPath);
    }
  }
  if (fs::exists(PathFromUtf8(nameOrPath), error)) return Parse(ReadTextFile(nameOrPath, kLargestProfile), nameOrPath);
  throw EBatchError("No profile " + Quoted(nameOrPath) + ": no such file, nor a shipped profile of that name in " +
                    (folder.empty() ? std::string("(no folder of shipped profiles)") : Quoted(folder)) +
                    " (shipped: " + ShippedNames(folder) + ")");
}

// A plain name beats every pattern wherever the two stand in the file, and among patterns the
// first one wins. A Keep rule is returned like any other, so a plain name with keep exempts its
// keyword from a wider pattern. Null means that no rule applies or that none may.
const TDeidRule* TDeidProfile::KeywordRule(std::string_view keyword) const {
  const std::string_view key = Trim(keyword);
  if (IsUntouchable(key)) return nullptr;
  const TDeidRule* pattern = nullptr;
  for (const TDeidRule& rule : rules_) {
    if (rule.IsValueRule) continue;
    if (!rule.IsPattern && SameText(rule.Keyword, key)) return &rule;
    if (rule.IsPattern && pattern == nullptr && PatternMatches(rule.Keyword, key)) pattern = &rule;
  }
  return pattern;
}

// Rules claim stretches in file order and a later one loses wherever it overlaps a claim, even
// when its own stretch is longer.
std::vector<TValueMatch> TDeidProfile::ValueMatches(std::string_view text) const {
  std::map<size_t, size_t> claimed;  // begin -> end, not overlapping
  std::vector<TValueMatch> matches;
  for (const TDeidRule& rule : rules_) {
    if (!rule.IsValueRule) continue;
    for (const TStretch& stretch : FindKind(rule, text)) {
      const size_t end = stretch.Begin + stretch.Length;
      // As the claims don't overlap, only two neighbours need a look: the first that begins at or
      // after the stretch and the one before it. With 5 to 13 claimed, a stretch from 10 to 18 is
      // dropped because 13 is greater than 10, while one that begins at 13 only touches the claim
      // and is taken.
      const auto next = claimed.lower_bound(stretch.Begin);
      if (next != claimed.end() && next->first < end) continue;
      if (next != claimed.begin() && std::prev(next)->second > stretch.Begin) continue;
      claimed.emplace(stretch.Begin, end);
      // A Keep rule claims its stretch without reporting it, which shields those bytes from the
      // rules below it; placed after them it would protect nothing they had already claimed.
      if (rule.Action != TDeidAction::Keep) matches.push_back({&rule, stretch.Begin, stretch.Length});
    }
  }
  // Matches were gathered rule by rule. Sorted by Begin they run through the text from left to
  // right, and no two begin at the same place.
  std::sort(matches.begin(), matches.end(),
            [](const TValueMatch& a, const TValueMatch& b) { return a.Begin < b.Begin; });
  return matches;
}

bool IsUntouchable(std::string_view keyword) { return !UntouchableReason(keyword).empty(); }

// Returns an empty string when there is no shipped data folder; Load, given that, skips the
// shipped profiles and treats the name as a path.
std::string ShippedProfileFolder() {
  const std::string shipped = ShippedDataFolder();
  if (shipped.empty()) return {};
  return Utf8FromPath(PathFromUtf8(shipped) / "profiles");
}
