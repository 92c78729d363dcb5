#include "numeric/common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "numeric/regexprhelper.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

TEST(TIntegerConversionTest, AcceptsTheRadixPrefixesSignsAndLeadingBlanks) {
  const struct {
    const char* text;
    int64_t expected;
  } rows[] = {
      {"0", 0},         {"  \t42", 42},   {"+7", 7},        {"-12", -12},      {"$1F", 31},
      {"x10", 16},      {"X10", 16},      {"0x1f", 31},     {"-$10", -16},     {"%101", 5},
      {"&17", 15},      {"00000256", 256}, {"2147483647", 2147483647}, {"-2147483648", -2147483648LL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(StrToInt(row.text), row.expected);
    EXPECT_EQ(StrToInt64(row.text), row.expected);
  }
}

TEST(TIntegerConversionTest, RejectsEverythingElseWithTheTextInTheMessage) {
  for (const char* text : {"", " ", "12 ", "12k", "1.5", "-", "$", "0x", "%102", "&8", "2147483648",
                           "-2147483649", "\t-"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT([&] { StrToInt(text); },
                ThrowsMessage<EConvertError>(StrEq("\"" + std::string(text) + "\" is an invalid integer")));
  }
}

TEST(TIntegerConversionTest, SixtyFourBitsHoldsOffsetsBeyondTwoGigabytes) {
  EXPECT_EQ(StrToInt64("4294967296"), 4294967296LL);
  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_THROW(StrToInt("4294967296"), EConvertError);
}

TEST(TStrToDotFloatTest, ConvertsDecimalTextWhateverTheLocale) {
  // A locale with a decimal comma must not change what a full stop means.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const struct {
    const char* text;
    double expected;
  } rows[] = {
      {"", 0.0},        {"3.0", 3.0},      {"  -2.5", -2.5}, {"+1e-2", 0.01}, {"1E3", 1000.0},
      {"12", 12.0},     {"0.1", 0.1},      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()}, {"1e-400", 0.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(StrToDotFloat(row.text), row.expected);
  }
  EXPECT_EQ(StrToDotFloat("iNf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(StrToDotFloat("-Inf"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(StrToDotFloat("NaN")));
  std::setlocale(LC_NUMERIC, "C");
}

TEST(TStrToDotFloatTest, RejectsTrailingTextTabsAndCommas) {
  for (const char* text : {"3.0 ", "\t3", "0,5", "1e", "1e+", "abc", "--1", "3.0.0", "Infinity", " "}) {
    SCOPED_TRACE(text);
    EXPECT_THAT([&] { StrToDotFloat(text); },
                ThrowsMessage<EConvertError>(StrEq("Error Converting Floting point string")));
  }
}

TEST(TTextHelpersTest, TrimRemovesControlBytesAndBlanksButNotHighBytes) {
  EXPECT_EQ(Trim(std::string("\0 \t FL1 \r\n", 10)), "FL1");
  EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");
  EXPECT_EQ(Trim("   "), "");
}

TEST(TTextHelpersTest, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(UpperCase("time \xE4z"), "TIME \xE4Z");
  EXPECT_TRUE(SameText("$p1n", "$P1N"));
  EXPECT_FALSE(SameText("\xE4", "\xC4"));
  EXPECT_TRUE(StartsText("PARTEC", "Partec PAS"));
  EXPECT_FALSE(StartsText("partec", "parte"));
  EXPECT_TRUE(ContainsText("FL1 Log", "LOG"));
  EXPECT_FALSE(ContainsText("lo", "log"));
}

TEST(TNormalizeSumTest, DividesByTheSumAndGivesZerosForAZeroSum) {
  EXPECT_THAT(NormalizeSum({1.0, 3.0}), testing::ElementsAre(0.25, 0.75));
  EXPECT_THAT(NormalizeSum({2.0, -2.0}), testing::ElementsAre(0.0, 0.0));
  EXPECT_TRUE(NormalizeSum({}).empty());
}

TEST(TRegExprHelperTest, SplitKeepsEmptyPiecesAndTheLastOne) {
  using testing::ElementsAre;
  EXPECT_THAT(TRegExprHelper::Split("a,,b", ","), ElementsAre("a", "", "b"));
  EXPECT_THAT(TRegExprHelper::Split("a,", ","), ElementsAre("a", ""));
  EXPECT_THAT(TRegExprHelper::Split("", ","), ElementsAre(""));
  EXPECT_THAT(TRegExprHelper::Split(" a , b", ","), ElementsAre(" a ", " b"));
}

TEST(TRegExprHelperTest, IsMatchRecognisesAllDigitTexts) {
  EXPECT_TRUE(TRegExprHelper::IsMatch("0123", "^\\d+$"));
  for (const char* text : {"", " 1", "1 ", "1a", "-1", "+1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(TRegExprHelper::IsMatch(text, "^\\d+$"));
  }
}

}  // namespace
