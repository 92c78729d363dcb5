// How dates and times of day are written in FCS files, their names and workspaces, read at
// a place in a text: the one reading that both the value rules (what a scan flags) and the
// actions (what year and shift make of it) use, so that what is flagged is what is changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Bytes of the text a field of a date was read from.
struct TDateField {
  size_t Begin = 0;
  size_t Length = 0;  // 0: the form has no such field
};

// A date, a date and its time of day, or a time of day alone, as read.
struct TDateForm {
  size_t Begin = 0;
  size_t Length = 0;  // the whole form, a zone included
  bool HasDate = false;
  int32_t Year = 0;  // a two-digit year read as 1970 to 2069
  int32_t Month = 0;
  int32_t Day = 0;
  TDateField YearField, MonthField, DayField;
  bool MonthIsName = false;  // JUL, Jul, jul, July (a field of 3 letters: abbreviated)
  TDateField Weekday;        // Wed, Wednesday; Length 0: none written
  TDateField Hour, Minute, Second, Fraction;  // Hour.Length 0: no time of day
  TDateField Meridiem;       // AM or PM after a 12-hour time
};

// The date that begins at text[pos], with the time of day that follows it where one does:
// - dd-mmm-yyyy and dd-mmm-yy (any letter case, the month abbreviated or whole; then
//   " hh:mm:ss[.cc]", "-hh:mm:ss" or ", hh:mm:ss"), as FCS files and BD's keywords write;
// - yyyy-mm-dd and yyyy-mmm-dd (then "Thh:mm[:ss[.f]]" with an optional zone Z, +hh, +hhmm
//   or +hh:mm, or " hh:mm[:ss[.f]]"), and yyyy/mm/dd;
// - mm/dd/yyyy and m/d/yy (dd/mm when the first number cannot be a month) and dd.mm.yyyy;
// - "Wed Oct 02 16:41:37 EDT 2024", as Java's dates print (in FlowJo's workspaces);
// - "Sunday, December 8, 2013" and "December 8, 2013" (the month abbreviated or whole).
// Times after a date may carry AM or PM. The day must exist in its month and year, and a
// four-digit year lie in 1900 to 2099: a version such as 6.1.7601 is no date. Digits
// right after a field make it no date ("2013-07-190"). nullopt else.
std::optional<TDateForm> ReadDateAt(std::string_view text, size_t pos);

// A time of day alone at text[pos]: hh:mm, hh:mm:ss, then .f (any count of digits) or FCS
// 2.0's :tt (sixtieths), then AM or PM where written. nullopt else.
std::optional<TDateForm> ReadTimeAt(std::string_view text, size_t pos);

// The days of month (1 to 12) in year, by the Gregorian calendar.
int32_t DaysInMonth(int32_t year, int32_t month);

// Names as dates write them: month 1 to 12, weekday 0 (Monday) to 6, whole.
std::string_view MonthName(int32_t month);
std::string_view WeekdayName(int32_t weekday);
