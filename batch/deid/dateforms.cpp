/*
 * Reads a date or a time of day written at a given place in a text and returns its values with the
 * byte range of each field. ReadDateAt picks a reader from the first character, or from the width
 * of the first number and the separator after it. Each reader steps through the text field by
 * field, gives up with nullopt at the first mismatch and has ValidDate check the calendar before
 * it returns; ReadFollowingTime then extends some forms by a time of day. Field positions are
 * offsets into the whole text, so a caller can replace one field and leave the rest. Nothing is
 * kept between calls.
 */
#include "batch/deid/dateforms.h"

#include <array>

#include "numeric/common.h"

namespace {

// The order matters: an entry's index plus 1 is its month number, and its first three letters are
// the abbreviation NameAt accepts.
constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                         "May",     "June",     "July",      "August",
                                                         "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                          "Friday", "Saturday", "Sunday"};

// Compared by hand rather than with the C library's isdigit, which is undefined for negative char
// values such as the bytes of UTF-8 text.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The run of digits at pos, as a field and its value; Length 0 when there is none. Runs
// longer than nine digits read as no number of a date.
struct TNumber {
  TDateField Field;
  int32_t Value = 0;
};

TNumber NumberAt(std::string_view text, size_t pos) {
  TNumber number;
  number.Field.Begin = pos;
  // Ten digits are read to tell a longer run from a number, in 64 bits: they overflow 32.
  int64_t value = 0;
  while (pos < text.size() && IsDigit(text[pos]) && number.Field.Length < 10) {
    value = value * 10 + (text[pos] - '0');
    ++number.Field.Length;
    ++pos;
  }
  // Length 0 makes a long run fail the length tests the readers apply: "2013" gives Length 4,
  // "1234567890" gives 0.
  if (number.Field.Length > 9) number.Field.Length = 0;
  number.Value = static_cast<int32_t>(number.Field.Length > 0 ? value : 0);
  return number;
}

// False past the end, so the readers can step forward without testing the text's size first.
bool CharAt(std::string_view text, size_t pos, char c) { return pos < text.size() && text[pos] == c; }
// The size test must come first: substr throws when pos lies beyond the end.
bool TextAt(std::string_view text, size_t pos, std::string_view part) {
  return pos <= text.size() && text.substr(pos).starts_with(part);
}

size_t LetterRun(std::string_view text, size_t pos) {
  size_t end = pos;
  while (end < text.size() && IsLetter(text[end])) ++end;
  return end - pos;
}

// The name of names at pos, abbreviated to three letters or whole, not followed by another
// letter: its index from 1 and the field, or 0.
template <size_t N>
int32_t NameAt(std::string_view text, size_t pos, const std::array<std::string_view, N>& names, TDateField& field) {
  // The whole run of letters is taken before comparing, so "Mayor" is five letters that match no
  // name rather than "May" with a rest.
  const size_t length = LetterRun(text, pos);
  if (length < 3) return 0;
  const std::string_view word = text.substr(pos, length);
  for (size_t i = 0; i < names.size(); ++i) {
    if ((length == 3 && SameText(word, names[i].substr(0, 3))) || SameText(word, names[i])) {
      field = {pos, length};
      return static_cast<int32_t>(i) + 1;
    }
  }
  return 0;
}

// Two-digit years skip the range test because TwoDigitYear already puts them in 1970 to 2069. The
// month is tested before DaysInMonth is asked, and 29 February passes only in a leap year.
bool ValidDate(const TDateForm& form) {
  if (form.YearField.Length == 4 && (form.Year < 1900 || form.Year > 2099)) return false;
  return form.Month >= 1 && form.Month <= 12 && form.Day >= 1 && form.Day <= DaysInMonth(form.Year, form.Month);
}

// The pivot is 70: 69 becomes 2069 and 70 becomes 1970.
int32_t TwoDigitYear(int32_t yy) { return yy < 70 ? 2000 + yy : 1900 + yy; }

// AM or PM (any case) at pos, right after the time or behind one blank; its field.
TDateField MeridiemAt(std::string_view text, size_t pos) {
  const size_t at = CharAt(text, pos, ' ') ? pos + 1 : pos;
  // Two letters must fit in the text and no third may follow, so the "AM" of "AMT" is not taken
  // for a meridiem.
  if (at + 2 > text.size() || (at + 2 < text.size() && IsLetter(text[at + 2]))) return {};
  if (SameText(text.substr(at, 2), "AM") || SameText(text.substr(at, 2), "PM")) return {at, 2};
  return {};
}

// The time of day at pos into form; false when none reads there.
bool ReadTimeInto(std::string_view text, size_t pos, bool allowSixtieths, TDateForm& form) {
  // The caller sets form.Begin to the place the length is to be counted from, as Length is worked
  // out from it at the end.
  const TNumber hour = NumberAt(text, pos);
  if (hour.Field.Length < 1 || hour.Field.Length > 2 || hour.Value > 23) return false;
  pos += hour.Field.Length;
  if (!CharAt(text, pos, ':')) return false;
  const TNumber minute = NumberAt(text, pos + 1);
  if (minute.Field.Length != 2 || minute.Value > 59) return false;
  // form is written only from here on, once hour and minute have both been read, so a false return
  // leaves it untouched. The optional fields are cleared first and filled only if found.
  form.Hour = hour.Field;
  form.Minute = minute.Field;
  form.Second = {};
  form.Fraction = {};
  form.Meridiem = {};
  pos = minute.Field.Begin + 2;
  if (CharAt(text, pos, ':')) {
    const TNumber second = NumberAt(text, pos + 1);
    // 60 is let through for a leap second. A second that does not fit is no failure: "12:30:99"
    // reads as 12:30 with Length 5.
    if (second.Field.Length == 2 && second.Value <= 60) {
      form.Second = second.Field;
      pos = second.Field.Begin + 2;
      if (CharAt(text, pos, '.') || (allowSixtieths && CharAt(text, pos, ':'))) {
        const TNumber fraction = NumberAt(text, pos + 1);
        const bool sixtieths = text[pos] == ':';
        // After a point any number NumberAt accepts is a fraction; after a colon it must be two
        // digits below 60. In "12:30:15:45" with allowSixtieths the fraction is 45.
        if (fraction.Field.Length > 0 && (!sixtieths || (fraction.Field.Length == 2 && fraction.Value < 60))) {
          form.Fraction = fraction.Field;
          pos = fraction.Field.Begin + fraction.Field.Length;
        }
      }
    }
  }
  // Only hours 1 to 12 can carry AM or PM; after 0 or 13 to 23 the letters stay outside the form.
  if (hour.Value >= 1 && hour.Value <= 12) {
    if (const TDateField meridiem = MeridiemAt(text, pos); meridiem.Length > 0) {
      form.Meridiem = meridiem;
      pos = meridiem.Begin + meridiem.Length;
    }
  }
  form.Length = pos - form.Begin;
  return true;
}

// A zone after an ISO time: Z, +hh, +hhmm or +hh:mm (or -); its length, or 0.
size_t ZoneLength(std::string_view text, size_t pos) {
  if (CharAt(text, pos, 'Z')) return 1;
  if (!CharAt(text, pos, '+') && !CharAt(text, pos, '-')) return 0;
  const TNumber hours = NumberAt(text, pos + 1);
  // Four digits are hhmm in one number: +0530 has the value 530, so 5 hours and 30 minutes, and
  // the length is 5 with the sign.
  if (hours.Field.Length == 4) return hours.Value / 100 <= 14 && hours.Value % 100 <= 59 ? 5 : 0;
  if (hours.Field.Length != 2 || hours.Value > 14) return 0;
  // Minutes that do not fit leave the hours standing alone: +05:30 gives 6, +05:99 gives 3.
  if (CharAt(text, pos + 3, ':')) {
    const TNumber minutes = NumberAt(text, pos + 4);
    if (minutes.Field.Length == 2 && minutes.Value <= 59) return 6;
  }
  return 3;
}

// After a date: the time of day that follows it, when one does, behind one of separators
// (", " for ',').
void ReadFollowingTime(std::string_view text, std::string_view separators, bool iso, TDateForm& form) {
  // form.Length must already cover the date. When no time reads here form stays as it was, so the
  // date still counts on its own.
  const size_t end = form.Begin + form.Length;
  if (end >= text.size()) return;
  size_t at = end;
  if (iso && text[at] == 'T') {
    ++at;
  } else if (separators.find(',') != std::string_view::npos && TextAt(text, at, ", ")) {
    // A comma counts only with a blank after it, and both are stepped over; a bare comma ends the
    // form.
    at += 2;
  } else if (text[at] != ',' && separators.find(text[at]) != std::string_view::npos) {
    ++at;
  } else {
    return;
  }
  // The time is read into a copy whose Begin is the time's own start, which makes timed.Length the
  // length of the time alone. Begin and Length are widened to the whole form only after success.
  TDateForm timed = form;
  timed.Begin = at;
  if (!ReadTimeInto(text, at, false, timed)) return;
  size_t timeEnd = at + timed.Length;
  // A zone is taken only after the T form; behind a blank, the form ends with the time.
  if (iso && text[end] == 'T') timeEnd += ZoneLength(text, timeEnd);
  timed.Begin = form.Begin;
  timed.Length = timeEnd - form.Begin;
  form = timed;
}

// yyyy-mm-dd, yyyy-mmm-dd, yyyy/mm/dd.
std::optional<TDateForm> ReadYearFirst(std::string_view text, const TNumber& year) {
  // The caller has seen four digits and a separator after them, so this index lies within the
  // text.
  size_t pos = year.Field.Begin + 4;
  const char separator = text[pos];
  TDateForm form;
  form.Begin = year.Field.Begin;
  form.Year = year.Value;
  form.YearField = year.Field;
  ++pos;
  if (separator == '-' && NameAt(text, pos, kMonthNames, form.MonthField) > 0) {
    form.Month = NameAt(text, pos, kMonthNames, form.MonthField);
    form.MonthIsName = true;
  } else {
    const TNumber month = NumberAt(text, pos);
    if (month.Field.Length != 2) return std::nullopt;
    form.Month = month.Value;
    form.MonthField = month.Field;
  }
  pos = form.MonthField.Begin + form.MonthField.Length;
  // Both separators must be the same, so "2013-07/19" is no date.
  if (!CharAt(text, pos, separator)) return std::nullopt;
  const TNumber day = NumberAt(text, pos + 1);
  if (day.Field.Length != 2) return std::nullopt;
  form.Day = day.Value;
  form.DayField = day.Field;
  form.HasDate = true;
  form.Length = day.Field.Begin + 2 - form.Begin;
  if (!ValidDate(form)) return std::nullopt;
  // Forms with slashes end at the day, and a time after them is not made part of the date.
  if (separator == '-') ReadFollowingTime(text, " ", true, form);
  return form;
}

// dd-mmm-yyyy, dd-mmm-yy.
std::optional<TDateForm> ReadDayMonthName(std::string_view text, const TNumber& day) {
  size_t pos = day.Field.Begin + day.Field.Length + 1;
  TDateForm form;
  form.Begin = day.Field.Begin;
  form.Day = day.Value;
  form.DayField = day.Field;
  form.Month = NameAt(text, pos, kMonthNames, form.MonthField);
  form.MonthIsName = true;
  if (form.Month == 0) return std::nullopt;
  pos = form.MonthField.Begin + form.MonthField.Length;
  if (!CharAt(text, pos, '-')) return std::nullopt;
  const TNumber year = NumberAt(text, pos + 1);
  // Only two or four digits make a year; the two lengths also tell ValidDate whether the 1900 to
  // 2099 range applies.
  if (year.Field.Length == 2) {
    form.Year = TwoDigitYear(year.Value);
  } else if (year.Field.Length == 4) {
    form.Year = year.Value;
  } else {
    return std::nullopt;
  }
  form.YearField = year.Field;
  form.HasDate = true;
  form.Length = year.Field.Begin + year.Field.Length - form.Begin;
  if (!ValidDate(form)) return std::nullopt;
  ReadFollowingTime(text, " -,", false, form);
  return form;
}

// mm/dd/yyyy and m/d/yy (or dd/mm), dd.mm.yyyy.
std::optional<TDateForm> ReadNumbers(std::string_view text, const TNumber& first, char separator) {
  // The number after the first separator, which is one character long.
  const TNumber second = NumberAt(text, first.Field.Begin + first.Field.Length + 1);
  if (second.Field.Length < 1 || second.Field.Length > 2) return std::nullopt;
  const size_t pos = second.Field.Begin + second.Field.Length;
  if (!CharAt(text, pos, separator)) return std::nullopt;
  const TNumber year = NumberAt(text, pos + 1);
  TDateForm form;
  if (year.Field.Length == 4) {
    form.Year = year.Value;
  } else if (year.Field.Length == 2 && separator == '/') {
    // A two-digit year is accepted with slashes only: "1.2.13" is more likely a version or section
    // number than a date.
    form.Year = TwoDigitYear(year.Value);
  } else {
    return std::nullopt;
  }
  form.Begin = first.Field.Begin;
  form.YearField = year.Field;
  // With slashes the first number is the month whenever it can be: 12/08/2013 is 8 December, while
  // 25/12/2013 has the day first. With points the day is always first.
  const bool monthFirst = separator == '/' && first.Value <= 12;
  const TNumber& month = monthFirst ? first : second;
  const TNumber& day = monthFirst ? second : first;
  form.Month = month.Value;
  form.MonthField = month.Field;
  form.Day = day.Value;
  form.DayField = day.Field;
  form.HasDate = true;
  form.Length = year.Field.Begin + year.Field.Length - form.Begin;
  if (!ValidDate(form)) return std::nullopt;
  ReadFollowingTime(text, " ", false, form);
  return form;
}

// "December 8, 2013", "Dec 8, 2013", at pos; form may hold a weekday already.
std::optional<TDateForm> ReadMonthFirst(std::string_view text, size_t pos, TDateForm form) {
  form.Month = NameAt(text, pos, kMonthNames, form.MonthField);
  form.MonthIsName = true;
  if (form.Month == 0) return std::nullopt;
  pos = form.MonthField.Begin + form.MonthField.Length;
  if (!CharAt(text, pos, ' ')) return std::nullopt;
  const TNumber day = NumberAt(text, pos + 1);
  if (day.Field.Length < 1 || day.Field.Length > 2) return std::nullopt;
  pos = day.Field.Begin + day.Field.Length;
  if (!TextAt(text, pos, ", ")) return std::nullopt;
  const TNumber year = NumberAt(text, pos + 2);
  if (year.Field.Length != 4) return std::nullopt;
  form.Day = day.Value;
  form.DayField = day.Field;
  form.Year = year.Value;
  form.YearField = year.Field;
  form.HasDate = true;
  // Counted from form.Begin, which is the weekday where one was read. For "December 8, 2013" at 0
  // the year begins at 12, so the length is 16.
  form.Length = year.Field.Begin + 4 - form.Begin;
  if (!ValidDate(form)) return std::nullopt;
  return form;
}

// Java's "Wed Oct 02 16:41:37 EDT 2024": the zone a word of letters, perhaps with an offset
// (GMT+01:00).
std::optional<TDateForm> ReadJavaDate(std::string_view text, size_t pos, TDateForm form) {
  form.Month = NameAt(text, pos, kMonthNames, form.MonthField);
  form.MonthIsName = true;
  if (form.Month == 0 || form.MonthField.Length != 3) return std::nullopt;
  pos += 3;
  if (!CharAt(text, pos, ' ')) return std::nullopt;
  const TNumber day = NumberAt(text, pos + 1);
  if (day.Field.Length != 2) return std::nullopt;
  pos = day.Field.Begin + 2;
  if (!CharAt(text, pos, ' ')) return std::nullopt;
  // The time comes before the year here, so it is read into a copy that begins at the time; Begin
  // and Length are set to the whole form once the year has been read.
  TDateForm timed = form;
  timed.Begin = pos + 1;
  if (!ReadTimeInto(text, pos + 1, false, timed) || timed.Meridiem.Length > 0) return std::nullopt;
  pos = timed.Begin + timed.Length;
  if (!CharAt(text, pos, ' ')) return std::nullopt;
  const size_t zone = LetterRun(text, pos + 1);
  if (zone < 1 || zone > 5) return std::nullopt;
  pos += 1 + zone;
  // Adds nothing when a blank follows the letters, as in "EDT 2024", and 6 for the offset in
  // "GMT+01:00".
  pos += ZoneLength(text, pos);
  if (!CharAt(text, pos, ' ')) return std::nullopt;
  const TNumber year = NumberAt(text, pos + 1);
  if (year.Field.Length != 4) return std::nullopt;
  timed.Begin = form.Begin;
  timed.Day = day.Value;
  timed.DayField = day.Field;
  timed.Year = year.Value;
  timed.YearField = year.Field;
  timed.HasDate = true;
  timed.Length = year.Field.Begin + 4 - form.Begin;
  if (!ValidDate(timed)) return std::nullopt;
  return timed;
}

// Tells the three forms that begin with a word apart. Without a weekday it must be a month name; a
// weekday and ", " lead to the month too, and a three-letter weekday and a blank lead to Java's
// form. The weekday is not checked against the date.
std::optional<TDateForm> ReadNamedDate(std::string_view text, size_t pos) {
  TDateForm form;
  form.Begin = pos;
  if (NameAt(text, pos, kWeekdayNames, form.Weekday) == 0) return ReadMonthFirst(text, pos, form);
  const size_t after = form.Weekday.Begin + form.Weekday.Length;
  if (TextAt(text, after, ", ")) return ReadMonthFirst(text, after + 2, form);
  if (CharAt(text, after, ' ') && form.Weekday.Length == 3) return ReadJavaDate(text, after + 1, form);
  return std::nullopt;
}

}  // namespace

// Returns 0 for a month outside 1 to 12, so that no day fits it. 2000 is a leap year by the 400
// rule, 1900 is not.
int32_t DaysInMonth(int32_t year, int32_t month) {
  static constexpr std::array<int32_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<size_t>(month - 1)];
}

// The index is not checked, here or in WeekdayName: the caller must pass a value within the range.
std::string_view MonthName(int32_t month) { return kMonthNames[static_cast<size_t>(month - 1)]; }
std::string_view WeekdayName(int32_t weekday) { return kWeekdayNames[static_cast<size_t>(weekday)]; }

// The character before pos is not looked at, so a caller must itself make sure that pos is not in
// the middle of a longer number or word.
std::optional<TDateForm> ReadDateAt(std::string_view text, size_t pos) {
  if (pos < text.size() && IsLetter(text[pos])) return ReadNamedDate(text, pos);
  const TNumber first = NumberAt(text, pos);
  if (first.Field.Length == 0) return std::nullopt;
  const size_t after = pos + first.Field.Length;
  if (after >= text.size()) return std::nullopt;
  const char separator = text[after];
  if (first.Field.Length == 4 && (separator == '-' || separator == '/')) return ReadYearFirst(text, first);
  if (first.Field.Length <= 2 && separator == '-') return ReadDayMonthName(text, first);
  // Version-like text also comes this way: 6.1.7601 reads as three numbers and falls only at the
  // year range in ValidDate.
  if (first.Field.Length <= 2 && (separator == '/' || separator == '.')) return ReadNumbers(text, first, separator);
  return std::nullopt;
}

// Sixtieths are allowed here only. After a date they are not read, and the form ends at the
// seconds.
std::optional<TDateForm> ReadTimeAt(std::string_view text, size_t pos) {
  TDateForm form;
  form.Begin = pos;
  if (!ReadTimeInto(text, pos, true, form)) return std::nullopt;
  return form;
}
