// What the actions make of values: dates reduced to their year or shifted in their own
// form, pseudonyms that stay the same for a value and differ between values, and actions
// that change nothing the second time.
#include "batch/deid/deidvalues.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The day and month become the first of January and the clock goes to zero, while separators,
// letter case, zone and year stay as written. A weekday is worked out anew: 1 January 2024 was a
// Monday, so Wed becomes Mon. On a twelve-hour clock midnight is 12:00:00 AM, so 01:26:09 PM
// changes its marker too. Whether 9/8/11 has its day or month first makes no difference, as both
// give 1/1/11.
TEST(TDeidValuesTest, DateToYearKeepsTheYearInTheFormAsWritten) {
  const struct {
    const char* Text;
    // No value means that the text as a whole is not a date. Blanks around a date are accepted and
    // kept, but other text around it is not.
    std::optional<std::string> Year;
  } cases[] = {
      {"19-JUL-2013", "01-JAN-2013"},
      {"19-jul-2013", "01-jan-2013"},
      {"02-Mar-2020", "01-Jan-2020"},
      {"9-Jul-13", "1-Jan-13"},
      {"19-July-2013", "01-January-2013"},
      {"19-JUL-95", "01-JAN-95"},
      {"01-JAN-2013", "01-JAN-2013"},
      {" 19-JUL-2013 ", " 01-JAN-2013 "},
      {"19-JUL-2013 10:22:05.00", "01-JAN-2013 00:00:00.00"},
      {"28-FEB-2013-16:43:57", "01-JAN-2013-00:00:00"},
      {"24-Jun-2003, 12:33:17", "01-Jan-2003, 00:00:00"},
      {"2013-07-19T10:22:05+01:00", "2013-01-01T00:00:00+01:00"},
      {"2013-07-19T10:22:05.123Z", "2013-01-01T00:00:00.000Z"},
      {"2013-07-19T10:22-0500", "2013-01-01T00:00-0500"},
      {"2013-07-19", "2013-01-01"},
      {"2014-Sep-26 13:41:05", "2014-Jan-01 00:00:00"},
      {"2013/07/19", "2013/01/01"},
      {"07/19/2013", "01/01/2013"},
      {"19/07/2013", "01/01/2013"},
      {"19.07.2013", "01.01.2013"},
      {"9/8/11", "1/1/11"},
      {"02/25/2015 01:26:09 PM", "01/01/2015 12:00:00 AM"},
      {"02/25/2015 01:26:09 pm", "01/01/2015 12:00:00 am"},
      {"Wed Oct 02 16:41:37 EDT 2024", "Mon Jan 01 00:00:00 EDT 2024"},
      {"Sunday, December 8, 2013", "Tuesday, January 1, 2013"},
      {"SUNDAY, DECEMBER 8, 2013", "TUESDAY, JANUARY 1, 2013"},
      {"Dec 8, 2013", "Jan 1, 2013"},
      // Nothing that reads as no date, or as a date with more around it.
      {"", std::nullopt},
      {"PBS", std::nullopt},
      {"10:22:05", std::nullopt},
      {"2013-02-30", std::nullopt},
      {"19-JUL-2013 x", std::nullopt},
      {"2013-07-19T", std::nullopt},
      {"on 19-JUL-2013", std::nullopt},
      {"6.1.7601", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(DateToYear(c.Text), c.Year);
  }
}

// The rows cross month, year and leap day borders: 2000 has a 29 February and 1900 has none. From
// 2013-07-19, 1095 days back is 2010-07-20 and not the 19th, because 29 February 2012 lies
// between. The time of day stays, and a weekday moves with its date. Unlike in the year test, the
// order of day and month matters: 9/8/11 is read as 8 September, so ten days back is 8/29/11.
TEST(TDeidValuesTest, ShiftDateMovesByCalendarDaysInTheFormAsWritten) {
  const struct {
    const char* Text;
    int32_t Days;
    // No value means that the text is no date or that the result would leave the readable years. A
    // day before 01-JAN-70 would have to be written with the year 69, which does not read back as
    // 1969.
    std::optional<std::string> Shifted;
  } cases[] = {
      {"19-JUL-2013", -1, "18-JUL-2013"},
      {"19-JUL-2013", 0, "19-JUL-2013"},
      {"01-MAR-2012", -1, "29-FEB-2012"},
      {"01-MAR-2013", -1, "28-FEB-2013"},
      {"01-MAR-2000", -1, "29-FEB-2000"},
      {"01-MAR-1900", -1, "28-FEB-1900"},
      {"29-FEB-2012", 365, "28-FEB-2013"},
      {"01-jan-2013", -1, "31-dec-2012"},
      {"12/31/2013", 1, "01/01/2014"},
      {"9/8/11", -10, "8/29/11"},
      {"01-JAN-70", 365, "01-JAN-71"},
      {"2013-07-19", -1095, "2010-07-20"},
      {"2013-01-01T10:22:05.5+01:00", -366, "2012-01-01T10:22:05.5+01:00"},
      {"19-JUL-2013 10:22:05.00", -19, "30-JUN-2013 10:22:05.00"},
      {"02/25/2015 01:26:09 PM", -56, "12/31/2014 01:26:09 PM"},
      {"Wed Oct 02 16:41:37 EDT 2024", -1, "Tue Oct 01 16:41:37 EDT 2024"},
      {"Sunday, December 8, 2013", -365, "Saturday, December 8, 2012"},
      {"2014-Sep-26 13:41:05", 5, "2014-Oct-01 13:41:05"},
      // A time alone is not moved by whole days.
      {"10:22:05", -400, "10:22:05"},
      {"PBS", -1, std::nullopt},
      {"", -1, std::nullopt},
      // Out of the years a date can be read back in.
      {"01-JAN-1900", -1, std::nullopt},
      {"01-JAN-70", -1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " by " + std::to_string(c.Days));
    EXPECT_EQ(ShiftDate(c.Text, c.Days), c.Shifted);
  }
}

TEST(TDeidValuesTest, PseudonymsAreOneForAValueAndDistinctBetweenValues) {
  TPseudonyms pseudonyms(-400);
  const std::string first = pseudonyms.Of("PATIENT 12");
  EXPECT_TRUE(IsPseudonym(first)) << first;
  EXPECT_EQ(pseudonyms.Of("PATIENT 12"), first);
  // Nothing is trimmed or folded before the lookup, so a trailing blank or another letter case
  // makes a new value with a pseudonym of its own.
  EXPECT_NE(pseudonyms.Of("PATIENT 12 "), first) << "values are compared byte for byte";
  EXPECT_NE(pseudonyms.Of("patient 12"), first);

  std::set<std::string> drawn;
  for (int32_t i = 0; i < 5000; ++i) {
    const std::string& pseudonym = pseudonyms.Of("sample " + std::to_string(i));
    ASSERT_TRUE(IsPseudonym(pseudonym)) << pseudonym;
    ASSERT_EQ(pseudonym.find_first_of("0123456789IO", 3), std::string::npos) << pseudonym;
    drawn.insert(pseudonym);
  }
  EXPECT_EQ(drawn.size(), 5000U);
  // The 5000 samples and the three spellings of PATIENT 12 asked for above; asking again for a
  // known value adds no entry.
  EXPECT_EQ(pseudonyms.Map().size(), 5003U);
  EXPECT_EQ(pseudonyms.Map().at("PATIENT 12"), first);
  EXPECT_EQ(pseudonyms.DateOffsetDays(), -400);

  TPseudonyms other(-400);
  // With 24 possible letters in eight places there are about 110 billion pseudonyms, so two
  // independent draws agreeing by chance is not a practical concern.
  EXPECT_NE(other.Of("PATIENT 12"), first) << "pseudonyms are drawn, never derived from the value";
}

TEST(TDeidValuesTest, TheDrawnDateOffsetLiesOneToThreeYearsBack) {
  for (int32_t i = 0; i < 50; ++i) {
    // Without an argument the offset is drawn, so the range is tried on 50 objects: a single draw
    // could fall inside it by luck.
    const TPseudonyms pseudonyms;
    ASSERT_LE(pseudonyms.DateOffsetDays(), -365);
    ASSERT_GE(pseudonyms.DateOffsetDays(), -1095);
  }
}

TEST(TDeidValuesTest, IsPseudonymKnowsTheFormExactly) {
  for (const char* text : {"ID-ABCDEFGH", "ID-ZZZZZZZZ", "ID-AAAAAAAA"}) EXPECT_TRUE(IsPseudonym(text)) << text;
  for (const char* text : {"ID-ABCDEFG", "ID-ABCDEFGHJ", "ID-ABCDEFGI", "ID-ABCDEFGO", "ID-ABCDEFG1", "id-ABCDEFGH",
                           "ID-abcdefgh", "IDXABCDEFGH", " ID-ABCDEFGH", ""}) {
    EXPECT_FALSE(IsPseudonym(text)) << text;
  }
}

TEST(TDeidValuesTest, ActionsChangeNothingTheSecondTime) {
  // An offset of one day back, which is why the Shift row turns 19-JUL-2013 into 18-JUL-2013.
  TPseudonyms pseudonyms(-1);
  const struct {
    TDeidAction Action;
    const char* Value;
    // No value comes both from Remove and from a date action on a text that is no date, so the
    // result alone does not tell the two apart.
    std::optional<std::string> Result;
  } cases[] = {
      {TDeidAction::Remove, "Jane", std::nullopt},
      {TDeidAction::Blank, "Jane", " "},
      {TDeidAction::Blank, " ", " "},
      {TDeidAction::Keep, "Jane", "Jane"},
      {TDeidAction::Year, "19-JUL-2013", "01-JAN-2013"},
      {TDeidAction::Year, "01-JAN-2013", "01-JAN-2013"},
      {TDeidAction::Year, "PBS", std::nullopt},
      {TDeidAction::Shift, "19-JUL-2013", "18-JUL-2013"},
      {TDeidAction::Shift, "PBS", std::nullopt},
      {TDeidAction::Pseudonym, "ID-ABCDEFGH", "ID-ABCDEFGH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ActionName(c.Action)) + " of " + c.Value);
    EXPECT_EQ(ApplyAction(c.Action, c.Value, pseudonyms), c.Result);
  }
  // Has to come before Jane is given a pseudonym below: up to here the one Pseudonym row holds a
  // finished pseudonym, which is passed through without being recorded.
  EXPECT_TRUE(pseudonyms.Map().empty()) << "a value already in pseudonym form draws none";

  const std::optional<std::string> once = ApplyAction(TDeidAction::Pseudonym, "Jane", pseudonyms);
  ASSERT_TRUE(once.has_value());
  EXPECT_EQ(*once, pseudonyms.Map().at("Jane"));
  // Feeding the result back in returns it unchanged, and asking for Jane again finds the first
  // draw, so the map still has one entry.
  EXPECT_EQ(ApplyAction(TDeidAction::Pseudonym, *once, pseudonyms), once);
  EXPECT_EQ(ApplyAction(TDeidAction::Pseudonym, "Jane", pseudonyms), once);
  EXPECT_EQ(pseudonyms.Map().size(), 1U);
  EXPECT_NE(ApplyAction(TDeidAction::Pseudonym, "ID-ABCDEFGI", pseudonyms), "ID-ABCDEFGI")
      << "I is no letter a pseudonym holds, so this is a value like any other";
}

// Otherwise a second run over the copies would flag the pseudonyms that the first one wrote. They
// hold no digits, so even a rule for runs of four digits finds nothing in them.
TEST(TDeidValuesTest, NoValueRuleFlagsWhatTheActionsWrite) {
  const TDeidProfile profile = TDeidProfile::Parse(
      "[values]\ndate = year\nguid = pseudonym\nemail = remove\ndigits 4 = pseudonym\n", "p.txt");
  TPseudonyms pseudonyms(-1);
  // The letters are random, so many pseudonyms are tried; a single one could miss a rule by
  // chance.
  for (int32_t i = 0; i < 200; ++i) {
    const std::string& pseudonym = pseudonyms.Of("value " + std::to_string(i));
    ASSERT_TRUE(profile.ValueMatches(pseudonym).empty()) << pseudonym;
  }
}

}  // namespace
