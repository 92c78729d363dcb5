// Text and number helpers shared by the FCS library and its callers: the integer
// and float conversions every keyword goes through, trimming and ASCII case rules.
// Keywords, values and file names are byte strings; nothing here converts character sets.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "numeric/matrices.h"

// Raised by the integer conversion ("\"<text>\" is an invalid integer") and by
// StrToDotFloat ("Error Converting Floting point string").
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The integer conversion: leading spaces and tabs skipped, an optional sign, an optional
// radix prefix ($, x, X or 0x hexadecimal, % binary, & octal) and at least one digit of
// that radix, nothing after. Throws EConvertError for anything else or a value out of range.
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);

// The integer conversion of text trimmed, where blank text means 0, as it does in HEADER
// fields and numeric keywords. Throws EConvertError as StrToInt does.
int32_t IntOrZero(std::string_view text);
int64_t Int64OrZero(std::string_view text);

// Text to a 64-bit float with the full stop as decimal point whatever the locale.
// Empty text gives 0. Accepts leading spaces (not tabs), one sign, then a decimal number
// with optional fraction and exponent, or Inf / Nan in any case; nothing may follow.
// Throws EConvertError("Error Converting Floting point string") otherwise.
double StrToDotFloat(std::string_view text);

// Removes every byte of code 0 to 32 from both ends; bytes of 128 and above stay.
std::string_view Trim(std::string_view text);

// Folds a-z to A-Z only.
std::string UpperCase(std::string_view text);

// Comparisons that fold only the ASCII letters.
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view text);
bool ContainsText(std::string_view text, std::string_view part);

// Each element divided by the sum of all elements; all zeros when the sum is exactly 0.
TVector NormalizeSum(const TVector& values);

// Tab, line feed, carriage return and backslash as \t \n \r \\, every other byte below
// 0x20 and 0x7F as \xHH, every other byte as it is: a name or path from a file, shown on
// one line of a terminal or a report.
std::string Escape(std::string_view bytes);

// text between double quotes, as messages show a name: "CD3".
std::string Quoted(std::string_view text);
