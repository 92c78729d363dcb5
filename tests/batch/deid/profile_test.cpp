// De-identification profiles: their syntax and its errors, which rule a keyword gets, the
// keywords no rule may reach, the kinds of value found inside texts, and what the shipped
// profiles flag in real instrument files.
#include "batch/deid/profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "batch/text/errors.h"
#include "fcs/fcs.h"
#include "fcs/os/utf8path.h"
#include "tests/support/corpus.h"
#include "tests/support/fcsbuilder.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::TTempDir;

// Points at the profiles in the source tree, so these tests do not depend on an installed copy.
// Finding the folder at run time is tested on its own through ShippedProfileFolder.
std::string SourceProfiles() { return std::string(TOLVINK_SOURCE_DIR) + "/share/profiles"; }

// The rule's left side and action, "*PATIENT* = pseudonym", or "none".
std::string RuleText(const TDeidRule* rule) {
  if (rule == nullptr) return "none";
  const std::string described = rule->Describe();
  return described.substr(described.find(": ") + 2);
}

// Each match as "<rule's left side>: <matched text>".
std::vector<std::string> MatchTexts(const TDeidProfile& profile, std::string_view text) {
  // Copies the matched text and the rule's wording into strings. A match holds a pointer to its
  // rule, so a profile made just for one call can be passed here without the result referring to
  // it afterwards.
  std::vector<std::string> found;
  for (const TValueMatch& match : profile.ValueMatches(text)) {
    const std::string rule = RuleText(match.Rule);
    // Cuts the action off at " = ", leaving the kind, with its count for digits: "digits 8 =
    // pseudonym" becomes "digits 8".
    found.push_back(rule.substr(0, rule.find(" = ")) + ": " + std::string(text.substr(match.Begin, match.Length)));
  }
  return found;
}

TEST(TDeidProfileTest, RulesKeepTheirKindSourceAndLine) {
  const TDeidProfile profile = TDeidProfile::Parse(
      "# a lab's profile\r\n[keywords]\r\n  PATIENT ID   =  pseudonym \r\n*DONOR* = remove\r\n\r\n[values]\r\n"
      "digits 9 = pseudonym\r\nemail = blank\r\n",
      "lab.txt");
  ASSERT_EQ(profile.Rules().size(), 4U);
  EXPECT_EQ(profile.Source(), "lab.txt");
  const TDeidRule& exact = profile.Rules()[0];
  EXPECT_FALSE(exact.IsValueRule);
  EXPECT_FALSE(exact.IsPattern);
  EXPECT_EQ(exact.Keyword, "PATIENT ID");
  EXPECT_EQ(exact.Action, TDeidAction::Pseudonym);
  // The description is put together from the trimmed parts, so the extra blanks of the profile's
  // line are gone.
  EXPECT_EQ(exact.Describe(), "lab.txt line 3: PATIENT ID = pseudonym");
  // A star in the name is what makes a keyword rule a pattern; the rule before it has none and
  // matches by its exact name.
  EXPECT_TRUE(profile.Rules()[1].IsPattern);
  EXPECT_EQ(profile.Rules()[1].Describe(), "lab.txt line 4: *DONOR* = remove");
  const TDeidRule& digits = profile.Rules()[2];
  EXPECT_TRUE(digits.IsValueRule);
  EXPECT_EQ(digits.Kind, TValueKind::Digits);
  EXPECT_EQ(digits.MinDigits, 9);
  EXPECT_EQ(digits.Describe(), "lab.txt line 7: digits 9 = pseudonym");
  EXPECT_EQ(profile.Rules()[3].Describe(), "lab.txt line 8: email = blank");
}

// Each text has one error, and the whole message is compared, because the line number and the
// wording are what the writer of a profile has to work with.
TEST(TDeidProfileTest, MalformedProfilesAreRejectedWithTheirLine) {
  // An untouchable keyword is refused for any action, even keep, which would change nothing. A
  // pattern is refused when it matches a sample of those keywords, and the message names the
  // sample: "$P*" and "*n" both reach $P1N, the latter because case is ignored. For a rule given
  // twice, the message spells the keyword as the second line does and points back to the first
  // line. Actions and kinds, unlike keywords, must be in small letters.
  const struct {
    const char* Name;
    const char* Text;
    const char* Message;
  } cases[] = {
      {"rule before a section", "# header\n$OP = remove\n",
       "p.txt line 2: a rule before the first section ([keywords] or [values])"},
      {"unknown section", "[names]\n", "p.txt line 1: unknown section [names]; the sections are [keywords] and [values]"},
      {"keyword rule without '='", "[keywords]\n$OP remove\n",
       "p.txt line 2: expected KEYWORD = ACTION, found \"$OP remove\""},
      {"value rule without '='", "[values]\ndate year\n", "p.txt line 2: expected KIND = ACTION, found \"date year\""},
      {"unknown action", "[keywords]\n$OP = delete\n",
       "p.txt line 2: unknown action \"delete\"; the actions are remove, blank, pseudonym, year, shift and keep"},
      {"action in capitals", "[keywords]\n$OP = REMOVE\n",
       "p.txt line 2: unknown action \"REMOVE\"; the actions are remove, blank, pseudonym, year, shift and keep"},
      {"no keyword", "[keywords]\n = remove\n", "p.txt line 2: a rule without a keyword"},
      {"a parameter's name", "[keywords]\n$P1N = remove\n",
       "p.txt line 2: $P1N is a keyword no rule may touch: it names a parameter"},
      {"a parameter's width, any case", "[keywords]\n$p12b = blank\n",
       "p.txt line 2: $p12b is a keyword no rule may touch: it decides how DATA decodes"},
      {"a parameter's voltage", "[keywords]\n$P3V = remove\n",
       "p.txt line 2: $P3V is a keyword no rule may touch: it describes how a parameter was measured"},
      {"an offset", "[keywords]\n $BEGINDATA  = remove\n",
       "p.txt line 2: $BEGINDATA is a keyword no rule may touch: it says where a segment lies"},
      {"the data type", "[keywords]\n$DATATYPE = keep\n",
       "p.txt line 2: $DATATYPE is a keyword no rule may touch: it decides how DATA decodes"},
      {"a spillover table", "[keywords]\nSPILL = remove\n",
       "p.txt line 2: SPILL is a keyword no rule may touch: it holds a spillover table"},
      {"$SPILL", "[keywords]\n$SPILL = remove\n",
       "p.txt line 2: $SPILL is a keyword no rule may touch: it holds a spillover table"},
      {"a compensation coefficient", "[keywords]\n$dfc12to3 = blank\n",
       "p.txt line 2: $dfc12to3 is a keyword no rule may touch: it holds a spillover table"},
      {"a pattern over parameters", "[keywords]\n$P* = remove\n",
       "p.txt line 2: the pattern \"$P*\" matches $P1N, which no rule may touch: it names a parameter"},
      {"a pattern over short names", "[keywords]\n*n = remove\n",
       "p.txt line 2: the pattern \"*n\" matches $P1N, which no rule may touch: it names a parameter"},
      {"a pattern over data keywords", "[keywords]\n*DATA* = remove\n",
       "p.txt line 2: the pattern \"*DATA*\" matches $P1DATATYPE, which no rule may touch: it decides how DATA "
       "decodes"},
      {"a pattern over segments", "[keywords]\n$*ANALYSIS = remove\n",
       "p.txt line 2: the pattern \"$*ANALYSIS\" matches $BEGINANALYSIS, which no rule may touch: it says where a "
       "segment lies"},
      {"a pattern over spillover", "[keywords]\n*SPILL* = remove\n",
       "p.txt line 2: the pattern \"*SPILL*\" matches $SPILLOVER, which no rule may touch: it holds a spillover "
       "table"},
      {"a pattern over $DFC", "[keywords]\n$DFC*TO* = remove\n",
       "p.txt line 2: the pattern \"$DFC*TO*\" matches $DFC1TO2, which no rule may touch: it holds a spillover table"},
      {"everything", "[keywords]\n* = remove\n",
       "p.txt line 2: the pattern \"*\" matches $P1N, which no rule may touch: it names a parameter"},
      {"a keyword twice", "[keywords]\nPATIENT ID = remove\n# again\n patient id = pseudonym\n",
       "p.txt line 4: patient id is named here and on line 2; a keyword has one rule"},
      {"a pattern twice", "[keywords]\n*DONOR* = remove\n*donor* = keep\n",
       "p.txt line 3: *donor* is named here and on line 2; a keyword has one rule"},
      {"unknown kind", "[values]\nphone = remove\n",
       "p.txt line 2: unknown kind of value \"phone\"; the kinds are date, time, email, guid and digits N"},
      {"kind in capitals", "[values]\nDATE = year\n",
       "p.txt line 2: unknown kind of value \"DATE\"; the kinds are date, time, email, guid and digits N"},
      {"digits without a count", "[values]\ndigits = pseudonym\n",
       "p.txt line 2: digits takes the fewest digits a run must have, a whole number from 4 to 64, found \"\""},
      {"digits too few", "[values]\ndigits 3 = pseudonym\n",
       "p.txt line 2: digits takes the fewest digits a run must have, a whole number from 4 to 64, found \"3\""},
      {"digits not a number", "[values]\ndigits 7x = pseudonym\n",
       "p.txt line 2: digits takes the fewest digits a run must have, a whole number from 4 to 64, found \"7x\""},
      {"digits too many", "[values]\ndigits 65 = pseudonym\n",
       "p.txt line 2: digits takes the fewest digits a run must have, a whole number from 4 to 64, found \"65\""},
      {"a count for another kind", "[values]\ndate 3 = year\n",
       "p.txt line 2: the kind date takes no number, found \"date 3\""},
      {"year of an email", "[values]\nemail = year\n", "p.txt line 2: year changes dates only, not the kind email"},
      {"shift of a time", "[values]\ntime = shift\n", "p.txt line 2: shift changes dates only, not the kind time"},
      {"a kind twice", "[values]\ndate = year\ndate = shift\n",
       "p.txt line 3: the kind date is named here and on line 2; a kind has one rule"},
      {"the same digit count twice", "[values]\ndigits 8 = pseudonym\ndigits 8 = remove\n",
       "p.txt line 3: the kind digits 8 is named here and on line 2; a kind has one rule"},
      {"line counted across CRLF", "[keywords]\r\n$OP = remove\r\n\r\n$P1R = remove\r\n",
       "p.txt line 4: $P1R is a keyword no rule may touch: it decides how DATA decodes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cast drops the result, which does not matter here: the call is made for its exception.
    EXPECT_THAT([&] { (void)TDeidProfile::Parse(c.Text, "p.txt"); }, ThrowsMessage<EBatchError>(StrEq(c.Message)));
  }
}

TEST(TDeidProfileTest, AnExactNameWinsOverPatternsAndTheFirstPatternWins) {
  // The exact rule stands after two patterns that also match "PATIENT ID" and still wins, so its
  // place in the profile does not matter. Among patterns the place decides: "PATIENT_ID" fits both
  // *ID* and *PATIENT* and gets *ID*, which is listed first.
  const TDeidProfile profile = TDeidProfile::Parse("[keywords]\n*ID* = remove\n*PATIENT* = blank\nPATIENT ID = "
                                                   "pseudonym\n$P99* = blank\n*COMMENT = keep\n",
                                                   "p.txt");
  // "$P99*" is accepted by Parse because it matches none of the samples a pattern is tried on. The
  // untouchable keywords are therefore checked again on lookup: $P99S gets the rule, while $P99N,
  // $P99B and $P991V get none.
  const struct {
    const char* Keyword;
    const char* Rule;
  } cases[] = {
      {"PATIENT ID", "PATIENT ID = pseudonym"},
      {"  patient id ", "PATIENT ID = pseudonym"},
      {"PATIENT_ID", "*ID* = remove"},
      {"PATIENT NAME", "*PATIENT* = blank"},
      {"SAMPLEID", "*ID* = remove"},
      {"ID", "*ID* = remove"},
      {"$COMMENT", "*COMMENT = keep"},
      {"$COMMENTS", "none"},
      {"OPERATOR", "none"},
      {"$P99S", "$P99* = blank"},
      // A pattern no sample of the untouchable keywords refutes still never reaches them.
      {"$P99N", "none"},
      {"$P99B", "none"},
      {"$P991V", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Keyword);
    // The lookup trims blanks and ignores case, so "  patient id " finds the rule written as
    // PATIENT ID.
    EXPECT_EQ(RuleText(profile.KeywordRule(c.Keyword)), c.Rule);
  }
}

TEST(TDeidProfileTest, PatternsMatchWholeKeywordsIgnoringCase) {
  // A star stands for any run of characters, also an empty one: "EXPNAME" fits EXP*NAME and "y"
  // fits Y*. Two stars side by side act as one, so "z" fits **Z**.
  const TDeidProfile profile = TDeidProfile::Parse(
      "[keywords]\nA*B*A = remove\nEXP*NAME = blank\n*X = keep\nY* = keep\n**Z** = keep\n", "p.txt");
  // The fixed pieces must follow one another without sharing characters. "ABA" fits A*B*A, but
  // "AB" does not, because its one A cannot serve as both the first and the last piece. Without a
  // star at its end, a pattern also has to end where the keyword ends, which rules out "ABAB" and
  // "EXPERIMENT NAMES".
  const struct {
    const char* Keyword;
    const char* Rule;
  } cases[] = {
      {"ABA", "A*B*A = remove"},
      {"aXXbYYa", "A*B*A = remove"},
      {"ABAB", "none"},          // must end in A
      {"AB", "none"},            // the pieces may not overlap
      {"ABBA", "A*B*A = remove"},
      {"EXPERIMENT NAME", "EXP*NAME = blank"},
      {"EXPNAME", "EXP*NAME = blank"},
      {"EXPERIMENT NAMES", "none"},
      {"SAMPLE X", "*X = keep"},
      {"y", "Y* = keep"},
      {"z", "**Z** = keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Keyword);
    EXPECT_EQ(RuleText(profile.KeywordRule(c.Keyword)), c.Rule);
  }
}

TEST(TDeidProfileTest, UntouchableKeywordsAreThoseThatPlaceDecodeOrDescribeTheData) {
  // These cover the ways a name can be spelt, with small letters, blanks round it and numbers of
  // two digits, as well as the groups the profile errors name: parameters, decoding, segments and
  // spillover.
  for (const char* keyword : {"$P1N", "$p12n", " $P3R ", "$P1E", "$P1V", "$P1G", "$P1DATATYPE", "$P1L", "$P2F",
                              "$BEGINDATA", "$ENDDATA", "$BEGINANALYSIS", "$ENDANALYSIS", "$BEGINSTEXT",
                              "$ENDSTEXT", "$NEXTDATA", "$DATATYPE", "$MODE", "$BYTEORD", "$PAR", "$TOT",
                              "$TIMESTEP", "$SPILLOVER", "spill", "$SPILL", "$COMP", "P$COMP", "$DFC1TO2",
                              "$DFC12TO13"}) {
    EXPECT_TRUE(IsUntouchable(keyword)) << keyword;
  }
  // Near misses. $PnS is a free label and may be changed, parameters are numbered from 1, so $P0N
  // names none, and $DFC needs a number on both sides of TO. The spillover names count just as
  // whole names, so "DET_SPILL" and "$SPILLS" may be changed. An empty keyword is not untouchable.
  for (const char* keyword : {"$P3S", "$p12s", "P1DISPLAY", "$DFC1TO", "$DFCTO2", "$DATE", "$FIL", "$P0N", "$P",
                              "PATIENT ID", "DET_SPILL", "$SPILLS", ""}) {
    EXPECT_FALSE(IsUntouchable(keyword)) << keyword;
  }
}

// A value is matched only where it stands apart from its surroundings: a letter or digit beside a
// date, time or guid spoils it, an underscore does not. "A2013-07-19" gives nothing, while the
// date in "SG_2014-09-26_092314" is found. Runs of digits are looser, since letters may touch
// them: "MRN12345678" gives 12345678.
TEST(TDeidProfileTest, ValueKindsAreFoundWhereTheyStandAlone) {
  // All five kinds are active at once, so a row also shows that no other kind claims the text. The
  // order matters where kinds overlap: date stands before time, and so takes the time of day that
  // follows a date into its own match.
  const TDeidProfile profile = TDeidProfile::Parse(
      "[values]\ndate = year\nguid = pseudonym\nemail = remove\ntime = blank\ndigits 8 = pseudonym\n", "p.txt");
  using V = std::vector<std::string>;
  // Dates must exist in the calendar. 2000-02-29 is found, because a century year divisible by 400
  // is a leap year, and 1900-02-29 is not. With slashes the day or the month may come first, so
  // 07/19/2013 and 19/07/2013 both count, while 13/13/2013 fits neither order.
  const struct {
    // A run of digits needs at least eight here, must not be a single digit repeated, and must not
    // be part of a decimal number. "000000001" is found and "00000000" is not. A point or comma
    // matters only with a digit on its other side: "12345678.5" gives nothing, "ends 12345678."
    // does.
    const char* Text;
    // Matches come in the order of the text, not of the rules: in the last row the digits are
    // listed first although their rule is the last of the profile. An empty list means that
    // nothing may be found.
    V Found;
  } cases[] = {
      // Dates in the forms files, names and workspaces write them.
      {"19-JUL-2013", {"date: 19-JUL-2013"}},
      {"on 19-jul-2013.", {"date: 19-jul-2013"}},
      {"9-Jul-13", {"date: 9-Jul-13"}},
      {"19-July-2013", {"date: 19-July-2013"}},
      {"19-JUL-2013 10:22:05.00", {"date: 19-JUL-2013 10:22:05.00"}},
      {"28-FEB-2013-16:43:57", {"date: 28-FEB-2013-16:43:57"}},
      {"24-Jun-2003, 12:33:17", {"date: 24-Jun-2003, 12:33:17"}},
      {"2013-07-19T10:22:05.123+01:00", {"date: 2013-07-19T10:22:05.123+01:00"}},
      {"2013-07-19T10:22Z end", {"date: 2013-07-19T10:22Z"}},
      {"2013-07-19 10:22:05", {"date: 2013-07-19 10:22:05"}},
      {"2014-Sep-26 13:41:05", {"date: 2014-Sep-26 13:41:05"}},
      {"2013/07/19", {"date: 2013/07/19"}},
      {"07/19/2013", {"date: 07/19/2013"}},
      {"19/07/2013", {"date: 19/07/2013"}},
      {"9/8/11", {"date: 9/8/11"}},
      {"02/25/2015 01:26:09 PM", {"date: 02/25/2015 01:26:09 PM"}},
      {"19.07.2013", {"date: 19.07.2013"}},
      {"Wed Oct 02 16:41:37 EDT 2024", {"date: Wed Oct 02 16:41:37 EDT 2024"}},
      {"Wed Oct 02 16:41:37 GMT+01:00 2024", {"date: Wed Oct 02 16:41:37 GMT+01:00 2024"}},
      {"saved Sunday, December 8, 2013", {"date: Sunday, December 8, 2013"}},
      {"Dec 8, 2013", {"date: Dec 8, 2013"}},
      {"SG_2014-09-26_092314_1.11_Well_A1.001.mqd", {"date: 2014-09-26"}},
      {"2012-02-29", {"date: 2012-02-29"}},
      {"2000-02-29", {"date: 2000-02-29"}},
      // No dates: inside other tokens, impossible days, versions.
      {"A2013-07-19", {}},
      {"2013-07-19x", {}},
      {"2013-07-190", {}},
      {"2013-02-29", {}},
      {"1900-02-29", {}},
      {"2013-13-01", {}},
      {"13/13/2013", {}},
      {"19-JUX-2013", {}},
      {"19-JUL-20135", {}},
      {"Windows 7 Version 6.1.7601.65536", {}},
      {"1.19.07.2013", {}},
      {"Sunday December", {}},
      // Times of day alone.
      {"10:22", {"time: 10:22"}},
      {"at 21:28:25.56 and 21:30:07:59", {"time: 21:28:25.56", "time: 21:30:07:59"}},
      {"6:43:03 PM", {"time: 6:43:03 PM"}},
      {"25:00", {}},
      {"10:60", {}},
      {"16:24x", {}},
      {"10:22:05:30:11", {}},
      {"1.10:22", {}},
      // Mail addresses.
      {"mail jane.doe@lab.example.org now", {"email: jane.doe@lab.example.org"}},
      {"<jane@lab.org>.", {"email: jane@lab.org"}},
      {".jane@lab.org", {"email: jane@lab.org"}},
      {"a@b", {}},
      {"x@y.c", {}},
      {"user@host.", {}},
      {"a@@b.org", {}},
      {"j@-lab.org", {}},
      // Guids, braces kept with them.
      {"e9167ac5-4341-454e-addb-38ae0d5c89e3", {"guid: e9167ac5-4341-454e-addb-38ae0d5c89e3"}},
      {"{0cea4536-7a7d-4f44-9d03-38f9084753ec}", {"guid: {0cea4536-7a7d-4f44-9d03-38f9084753ec}"}},
      {"xe9167ac5-4341-454e-addb-38ae0d5c89e3", {}},
      {"e9167ac5-4341-454e-addb-38ae0d5c89e3f", {}},
      {"e9167ac5-4341-454e-addb-38ae0d5c89e", {}},
      // Runs of digits: letters beside them do not save them; decimals do.
      {"12345678", {"digits 8: 12345678"}},
      {"1234567", {}},
      {"00000000", {}},
      {"CRC 000000000000 and 11111111", {}},
      {"000000001", {"digits 8: 000000001"}},
      {"MRN12345678", {"digits 8: 12345678"}},
      {"A012345678", {"digits 8: 012345678"}},
      {"20150918_MDMenz_2.txt", {"digits 8: 20150918"}},
      {"ends 12345678.", {"digits 8: 12345678"}},
      {"1550597056475", {"digits 8: 1550597056475"}},
      {"0.12345678", {}},
      {"12345678.5", {}},
      {"12345678,5", {}},
      {"5,12345678", {}},
      {"7.224719870049579", {}},
      {"0.0100000001490116", {}},
      {"1.07374e+09", {}},
      {"ID-ABCDEFGH", {}},
      // Several kinds in one text, in order.
      {"P 12345678 on 2013-07-19 by j@lab.org",
       {"digits 8: 12345678", "date: 2013-07-19", "email: j@lab.org"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(MatchTexts(profile, c.Text), c.Found);
  }
}

TEST(TDeidProfileTest, TheFirstValueRuleWinsAStretchAndKeepClaimsIt) {
  // Built so that two kinds compete for it: it is a guid as a whole, and its first and last groups
  // are runs of 8 and 12 digits. The three groups between have 4 digits each, too few for the
  // digits rule.
  const std::string guid = "12345678-1234-1234-1234-123456789012";
  // With digits first, the guid rule finds its stretch partly taken and gives no match at all.
  // With a kept guid the result is empty: keep claims the stretch, so the digits rule cannot take
  // parts of it, but it is not reported as a match.
  const struct {
    const char* Name;
    const char* Profile;
    std::vector<std::string> Found;
  } cases[] = {
      {"guid first", "[values]\nguid = pseudonym\ndigits 8 = pseudonym\n", {"guid: " + guid}},
      {"digits first", "[values]\ndigits 8 = pseudonym\nguid = pseudonym\n",
       {"digits 8: 12345678", "digits 8: 123456789012"}},
      {"a kept guid", "[values]\nguid = keep\ndigits 8 = pseudonym\n", {}},
      {"a date-time before times", "[values]\ndate = year\ntime = blank\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MatchTexts(TDeidProfile::Parse(c.Profile, "p.txt"), guid), c.Found);
  }
  // The date rule takes the date together with its time of day, so only 11:00, which stands alone,
  // is left for the time rule.
  const TDeidProfile dateFirst = TDeidProfile::Parse("[values]\ndate = year\ntime = blank\n", "p.txt");
  EXPECT_EQ(MatchTexts(dateFirst, "2013-07-19T10:22:05 and 11:00"),
            (std::vector<std::string>{"date: 2013-07-19T10:22:05", "time: 11:00"}));
  // The same two rules in the other order. The time rule now claims 10:22:05 first, and the date
  // is dropped as a whole; it is not cut down to the part that is still free.
  const TDeidProfile timeFirst = TDeidProfile::Parse("[values]\ntime = blank\ndate = year\n", "p.txt");
  EXPECT_EQ(MatchTexts(timeFirst, "19-JUL-2013 10:22:05"), (std::vector<std::string>{"time: 10:22:05"}))
      << "the date overlaps the time the first rule took, so it is left to that rule";
  // Here the date wins although its rule comes second. The T right before 10:22:05 keeps the time
  // rule from taking it, so the whole stretch is still free when the date rule looks at it.
  EXPECT_EQ(MatchTexts(timeFirst, "2013-07-19T10:22:05"), (std::vector<std::string>{"date: 2013-07-19T10:22:05"}))
      << "no time is read out of the middle of another: 22:05 follows 10:";
}

// No time is measured: a search whose work grows much faster than the text would show as a test
// that takes far too long.
TEST(TDeidProfileTest, LongTextsAreSearchedInOnePass) {
  // A text that would make a backtracking search slow: many starts that fail late.
  std::string text;
  // Each round is 22 characters of near misses: seven digits where eight are needed, a date whose
  // day has one digit, and an address without a dot. 20000 rounds make 440000 characters, and the
  // one real match stands at the very end.
  for (int32_t i = 0; i < 20000; ++i) text += "1234567.2013-07-1 a@b ";
  text += "x 12345678";
  const TDeidProfile profile = TDeidProfile::Parse("[values]\ndate = year\nemail = remove\ndigits 8 = pseudonym\n",
                                                   "p.txt");
  EXPECT_EQ(MatchTexts(profile, text), (std::vector<std::string>{"digits 8: 12345678"}));
  // The pattern wants five A's and then a B, and the keyword has no B. A matcher that retried each
  // way of placing the A's among 100000 would hardly finish.
  std::string keyword(100000, 'A');
  const TDeidProfile patterns = TDeidProfile::Parse("[keywords]\n*A*A*A*A*A*B* = remove\n", "p.txt");
  EXPECT_EQ(patterns.KeywordRule(keyword), nullptr);
}

TEST(TDeidProfileTest, LoadFindsAShippedNameOrAFileAndSaysWhatItTried) {
  const TTempDir dir;
  const std::string lab = dir.Write("lab.txt", "[keywords]\nLAB ID = pseudonym\n");
  const std::string broken = dir.Write("broken.txt", "[keywords]\n$P1N = remove\n");
  dir.Write("safe-harbor", "[keywords]\nNOT SHIPPED = remove\n");

  // A plain name is looked up in the folder of shipped profiles without its ".txt". The profile's
  // Source is then that name, while for a file it is the path as given, and this is what error
  // messages begin with.
  const TDeidProfile shipped = TDeidProfile::Load("safe-harbor", SourceProfiles());
  EXPECT_EQ(shipped.Source(), "safe-harbor");
  EXPECT_EQ(RuleText(shipped.KeywordRule("$OP")), "$OP = remove");

  const TDeidProfile file = TDeidProfile::Load(lab, SourceProfiles());
  EXPECT_EQ(file.Source(), lab);
  EXPECT_EQ(RuleText(file.KeywordRule("lab id")), "LAB ID = pseudonym");

  // Errors inside a loaded file carry its full path, where Parse had the short source name.
  EXPECT_THAT([&] { (void)TDeidProfile::Load(broken, SourceProfiles()); },
              ThrowsMessage<EBatchError>(StrEq(broken + " line 2: $P1N is a keyword no rule may touch: it names a "
                                                        "parameter")));
  // The name is neither a file nor shipped, so the message lists what is there, without the
  // extension and in sorted order. With an empty folder name, as in the next check, it says that
  // there is no such folder and lists none.
  EXPECT_THAT([&] { (void)TDeidProfile::Load("strict", SourceProfiles()); },
              ThrowsMessage<EBatchError>(StrEq("No profile \"strict\": no such file, nor a shipped profile of that "
                                               "name in \"" + SourceProfiles() + "\" (shipped: limited, safe-harbor)")));
  EXPECT_THAT([&] { (void)TDeidProfile::Load("strict", ""); },
              ThrowsMessage<EBatchError>(StrEq("No profile \"strict\": no such file, nor a shipped profile of that "
                                               "name in (no folder of shipped profiles) (shipped: none)")));
  EXPECT_THAT([&] { (void)TDeidProfile::Load(dir.Path().string(), SourceProfiles()); },
              ThrowsMessage<EBatchError>(HasSubstr(dir.Path().string())))
      << "a folder is no profile file";
  // A name with a folder in it is a path, never a shipped profile's name.
  EXPECT_THAT([&] { (void)TDeidProfile::Load("../profiles/safe-harbor", SourceProfiles() + "/none"); },
              ThrowsMessage<EBatchError>(HasSubstr("No profile \"../profiles/safe-harbor\"")));
}

// A folder of profiles, and a profile file, named beyond ASCII (an installation under a
// user's own folder, a lab's profile in its study folder) are found and named as spelt.
TEST(TDeidProfileTest, LoadFindsProfilesInFoldersBeyondAscii) {
  // Both the folder and one of the files have names beyond ASCII, so the lookup by name, the
  // loading by path and the listing in the message each have to handle UTF-8.
  const TTempDir dir;
  // "Profile é 測定".
  const std::string name = "Profile \xC3\xA9 \xE6\xB8\xAC\xE5\xAE\x9A";
  // Converted explicitly, because on Windows a path made straight from a narrow string is read in
  // the system's code page and not as UTF-8.
  const fs::path folder = dir.Path() / PathFromUtf8(name);
  // The folder has to exist before the two files below are written into it, so the test stops if
  // it cannot be made.
  ASSERT_TRUE(fs::create_directory(folder));
  const std::string shippedFolder = Utf8FromPath(folder);
  dir.Write(name + "/lab.txt", "[keywords]\nLAB ID = pseudonym\n");
  // "Labor é.txt".
  const std::string own = dir.Write(name + "/Labor \xC3\xA9.txt", "[keywords]\nLAB ID = remove\n");

  // The name alone is ASCII here; it is the folder in front of it that is not.
  EXPECT_EQ(RuleText(TDeidProfile::Load("lab", shippedFolder).KeywordRule("LAB ID")), "LAB ID = pseudonym");
  // No folder of shipped profiles is given, so the path by itself must be enough to find the file.
  const TDeidProfile file = TDeidProfile::Load(own, "");
  EXPECT_EQ(file.Source(), own);
  EXPECT_EQ(RuleText(file.KeywordRule("LAB ID")), "LAB ID = remove");
  // The names are sorted by their bytes, which puts the capital L of one before the small l of the
  // other.
  EXPECT_THAT([&] { (void)TDeidProfile::Load("strict", shippedFolder); },
              ThrowsMessage<EBatchError>(StrEq("No profile \"strict\": no such file, nor a shipped profile of that "
                                               "name in \"" + shippedFolder + "\" (shipped: Labor \xC3\xA9, lab)")));
}

TEST(TDeidProfileTest, TheShippedProfilesLieWhereTheProgramsLook) {
  const std::string folder = ShippedProfileFolder();
  // An empty name would mean that no folder was found, and the checks below would then run on an
  // empty path.
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(fs::path(folder).filename(), "profiles");
  for (const char* name : {"safe-harbor", "limited"}) {
    SCOPED_TRACE(name);
    // On disk a profile has the extension ".txt", and Load is given the name without it. Both are
    // checked, since a renamed file would break the lookup by name.
    EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / (std::string(name) + ".txt")));
    EXPECT_EQ(TDeidProfile::Load(name, folder).Source(), name);
  }
  EXPECT_EQ(kDefaultProfile, "safe-harbor");
}

TEST(TDeidProfileTest, TheShippedProfilesActOnRealKeywords) {
  // Both profiles go through the same tables, so each row shows where they agree and where they
  // part. They differ on dates and times: $DATE is cut to its year by safe-harbor and kept by
  // limited, and $BTIM is removed by one and kept by the other.
  const TDeidProfile safeHarbor = TDeidProfile::Load("safe-harbor", SourceProfiles());
  const TDeidProfile limited = TDeidProfile::Load("limited", SourceProfiles());
  // Holds the rule that decides and not just its action, so a row also fails when the right action
  // comes from the wrong rule. "@MB_P5_USERNAME" would fit *USER* too, yet is kept, so its own
  // pattern has to stand before that one in the profile. Exact names go before patterns: "PATIENT
  // ID" has a rule of its own, while "PATIENT_AGE" falls to *PATIENT*. "none" leaves the value to
  // the value rules.
  const struct {
    const char* Keyword;
    const char* SafeHarbor;
    const char* Limited;
  } cases[] = {
      {"$OP", "$OP = remove", "$OP = remove"},
      {"$FIL", "$FIL = pseudonym", "$FIL = pseudonym"},
      {"$SRC", "$SRC = pseudonym", "$SRC = pseudonym"},
      {"$DATE", "$DATE = year", "$DATE = keep"},
      {"$LAST_MODIFIED", "$LAST_MODIFIED = year", "$LAST_MODIFIED = keep"},
      {"$BEGINDATETIME", "$BEGINDATETIME = year", "$BEGINDATETIME = keep"},
      {"$BTIM", "$BTIM = remove", "$BTIM = keep"},
      {"$ETIM", "$ETIM = remove", "$ETIM = keep"},
      {"$WELLID", "$WELLID = pseudonym", "$WELLID = pseudonym"},
      {"$PLATEID", "$PLATEID = pseudonym", "$PLATEID = pseudonym"},
      {"$EXP", "$EXP = pseudonym", "$EXP = pseudonym"},
      {"SAMPLE ID", "SAMPLE ID = pseudonym", "SAMPLE ID = pseudonym"},
      {"@MB_P5_USERNAME", "@MB_P*_USERNAME = keep", "@MB_P*_USERNAME = keep"},
      {"@MB_EXPERIMENT", "@MB_EXPERIMENT = remove", "@MB_EXPERIMENT = remove"},
      {"$CYTSN", "$CYTSN = pseudonym", "$CYTSN = pseudonym"},
      {"$INSTADDRESS", "$INSTADDRESS = remove", "$INSTADDRESS = remove"},
      {"PATIENT ID", "PATIENT ID = pseudonym", "PATIENT ID = pseudonym"},
      {"PATIENT_AGE", "*PATIENT* = pseudonym", "*PATIENT* = pseudonym"},
      {"DATE OF BIRTH", "*BIRTH* = remove", "*BIRTH* = remove"},
      {"GTI$USERNAME", "*USER* = remove", "*USER* = remove"},
      {"EXPORT USER NAME", "*USER* = remove", "*USER* = remove"},
      {"@FILEGUID", "*GUID* = pseudonym", "*GUID* = pseudonym"},
      {"@SAMPLEID1", "*SAMPLE*ID* = pseudonym", "*SAMPLE*ID* = pseudonym"},
      {"TUBE_NAME", "*TUBE*NAME* = pseudonym", "*TUBE*NAME* = pseudonym"},
      {"flowCore_$P10Rmax", "flowCore_* = keep", "flowCore_* = keep"},
      {"$P1N", "none", "none"},
      {"$P3S", "none", "none"},
      {"$P1V", "none", "none"},
      {"LASER1NAME", "none", "none"},
      {"$SYS", "none", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Keyword);
    EXPECT_EQ(RuleText(safeHarbor.KeywordRule(c.Keyword)), c.SafeHarbor);
    EXPECT_EQ(RuleText(limited.KeywordRule(c.Keyword)), c.Limited);
  }
  using V = std::vector<std::string>;
  // Values are tried here without their keywords. Limited finds no dates, but it finds the same
  // guids, addresses and runs of digits as safe-harbor. The rows without a match are version
  // numbers, decimals and settings that must come through unchanged; 6875000 has seven digits, one
  // too few.
  const struct {
    const char* Value;
    V SafeHarbor;
    V Limited;
  } values[] = {
      {"28-FEB-2013-16:43:57", {"date: 28-FEB-2013-16:43:57"}, {}},
      {"2016-04-26T16:24:15+02:00", {"date: 2016-04-26T16:24:15+02:00"}, {}},
      {"20150918_MDMenz_2.txt", {"digits 8: 20150918"}, {"digits 8: 20150918"}},
      {"jane.doe@lab.example.org", {"email: jane.doe@lab.example.org"}, {"email: jane.doe@lab.example.org"}},
      {"363ec1e7-28b6-4c11-afb6-009a5133235c", {"guid: 363ec1e7-28b6-4c11-afb6-009a5133235c"},
       {"guid: 363ec1e7-28b6-4c11-afb6-009a5133235c"}},
      {"Windows 7 Version 6.1.7601.65536", {}, {}},
      {"6875000", {}, {}},
      {"0.0100000001490116", {}, {}},
      {"BD FACSDiva Software Version 8.0.1", {}, {}},
      {"488", {}, {}},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.Value);
    EXPECT_EQ(MatchTexts(safeHarbor, v.Value), v.SafeHarbor);
    EXPECT_EQ(MatchTexts(limited, v.Value), v.Limited);
  }
}

// What safe-harbor changes across the real files: the keywords a rule names (but keep)
// and those whose values a value rule flags. Instrument settings ($PnV, lasers, $TIMESTEP,
// thresholds, long decimals, flowCore's ranges) must not be among them, nor anything
// untouchable.
TEST(TDeidProfileTest, SafeHarborFlagsTheseKeywordsOfTheCorpus) {
  TOLVINK_NEEDS_CORPUS();
  // Taken from the source tree, so a change to the profile there shows up in the set compared at
  // the end.
  const TDeidProfile profile = TDeidProfile::Load("safe-harbor", SourceProfiles());
  std::set<std::string> flagged;
  int32_t filesRead = 0;
  for (const std::string& name : testsupport::CorpusFileNames()) {
    std::unique_ptr<TFCStream> stream;
    try {
      // What the files' quirks report is no concern here.
      stream = std::make_unique<TFCStream>(testsupport::CorpusFile(name), 0, false, TOnProgress2{},
                                           [](const std::string&) {});
    } catch (const std::exception&) {
      continue;  // the malformed files that dataset 0 refuses
    }
    // A stream can also report failure through this flag without throwing. Such a file is left
    // out, and like the ones that throw it is not counted.
    if (stream->Failed) continue;
    ++filesRead;
    for (const auto& dataSet : stream->DataSets) {
      const std::vector<std::string>& keys = dataSet->Text->Keys();
      const std::vector<std::string>& values = dataSet->Text->Values();
      // Runs over the values and not the keys, since a TEXT may end with a key that has no value.
      for (size_t i = 0; i < values.size(); ++i) {
        // An untouchable keyword must get no rule, and its value is not searched either: nothing
        // may change it, so it has no place in the set.
        if (IsUntouchable(keys[i])) {
          EXPECT_EQ(profile.KeywordRule(keys[i]), nullptr) << keys[i];
          continue;
        }
        const TDeidRule* rule = profile.KeywordRule(keys[i]);
        // A keyword rule settles the matter by itself, also when it says keep; the value is
        // searched only when there is no such rule. A kept keyword whose value holds a date is
        // therefore not flagged.
        const bool changed = rule != nullptr ? rule->Action != TDeidAction::Keep : !profile.ValueMatches(values[i]).empty();
        if (changed) flagged.insert(keys[i]);
      }
    }
  }
  // Guards against a corpus that is mostly unreadable, which would leave the set below short for
  // the wrong reason.
  EXPECT_GE(filesRead, 25);
  // Being a set, it does not depend on the order written here. Case does count: "SAMPLEID" and
  // "SampleID" are two entries, because the files spell the keyword both ways and the keys are
  // stored as read.
  const std::set<std::string> expected = {
      "#BDACCURICAPTUREDDATE", "#PTDATE", "$COM", "$COMMENT", "$CYTSN", "$DATE", "$EXP", "$FIL", "$INST",
      "$INSTADDRESS", "$LAST_MODIFIED", "$LAST_MODIFIER", "$OP", "$PLATEID", "$PLATENAME", "$PROJ", "$RUNNUMBER",
      "$SMNO", "$SRC", "$BTIM", "$ETIM", "$WELLID", "WELL ID", "GTI$WELL", "@BARCODE", "@CHECKSUM", "@CYTOMETERID", "@FILEGUID", "@LOCATION", "@SAMPLEID1",
      "@SAMPLEID2", "@SAMPLEID3", "@SAMPLEID4", "@SETTINGSFILEDATETIME", "@Y2KDATE", "CASE NUMBER",
      "CST BASELINE DATE", "CST PERFORMANCE EXPIRED", "CST SETUP DATE", "CYTNUM", "CYTOMETER CONFIG CREATE DATE",
      "EXPERIMENT NAME", "EXPERIMENT_NAME", "EXPORT TIME", "EXPORT USER NAME", "FILENAME", "GROUPNAME",
      "GTI$ANALYSISDATE", "GTI$DATASETNAME", "GTI$FULLUSERNAME", "GTI$ORIGINALRUNGUID", "GTI$RUNGUID",
      "GTI$SAMPLEID", "GTI$SPILLOVERUUID", "GTI$USERNAME", "GTI$WORKLIST", "GUID", "INDEX SORTING PLATE BARCODE",
      "ORIGINALGUID", "PATIENT ID", "PLATE ID", "PLATE NAME", "SAMPLE ID", "SAMPLEID", "SAMPLE_NAME",
      "SF_EXPERIMENT_UID", "SN", "SampleID", "TBID", "TBNM", "TUBE NAME", "TUBENAME", "TUBE_NAME",
      "USERSETTINGNAME"};
  // Compares in both directions. A rule that starts to reach another keyword fails here, and so
  // does one that no longer reaches a keyword of the list.
  EXPECT_EQ(flagged, expected);
}

}  // namespace
