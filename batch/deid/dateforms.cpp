#include "batch/deid/dateforms.h"

#include <array>

#include "numeric/common.h"

namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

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
  while (pos < text.size() && IsDigit(text[pos]) && number.Field.Length < 10) {
    // A tenth digit only says the run is too long; its value would not fit.
    if (number.Field.Length < 9) number.Value = number.Value * 10 + (text[pos] - '0');
    ++number.Field.Length;
    ++pos;
  }
  if (number.Field.Length > 9) number.Field.Length = 0;
  return number;
}

bool CharAt(std::string_view text, size_t pos, char c) { return pos < text.size() && text[pos] == c; }

// A month's three-letter name at pos, not followed by another letter: 1 to 12, or 0.
int32_t MonthNameAt(std::string_view text, size_t pos) {
  if (pos + 3 > text.size() || (pos + 3 < text.size() && IsLetter(text[pos + 3]))) return 0;
  for (size_t m = 0; m < kMonthNames.size(); ++m) {
    if (SameText(text.substr(pos, 3), kMonthNames[m])) return static_cast<int32_t>(m) + 1;
  }
  return 0;
}

bool ValidDate(const TDateForm& form) {
  if (form.YearField.Length == 4 && (form.Year < 1900 || form.Year > 2099)) return false;
  return form.Month >= 1 && form.Month <= 12 && form.Day >= 1 && form.Day <= DaysInMonth(form.Year, form.Month);
}

// The time of day at pos into form; false when none reads there.
bool ReadTimeInto(std::string_view text, size_t pos, bool allowSixtieths, TDateForm& form) {
  const TNumber hour = NumberAt(text, pos);
  if (hour.Field.Length < 1 || hour.Field.Length > 2 || hour.Value > 23) return false;
  pos += hour.Field.Length;
  if (!CharAt(text, pos, ':')) return false;
  const TNumber minute = NumberAt(text, pos + 1);
  if (minute.Field.Length != 2 || minute.Value > 59) return false;
  form.Hour = hour.Field;
  form.Minute = minute.Field;
  form.Second = {};
  form.Fraction = {};
  pos = minute.Field.Begin + 2;
  if (CharAt(text, pos, ':')) {
    const TNumber second = NumberAt(text, pos + 1);
    if (second.Field.Length == 2 && second.Value <= 60) {
      form.Second = second.Field;
      pos = second.Field.Begin + 2;
      if (CharAt(text, pos, '.') || (allowSixtieths && CharAt(text, pos, ':'))) {
        const TNumber fraction = NumberAt(text, pos + 1);
        const bool sixtieths = text[pos] == ':';
        if (fraction.Field.Length > 0 && (!sixtieths || (fraction.Field.Length == 2 && fraction.Value < 60))) {
          form.Fraction = fraction.Field;
          pos = fraction.Field.Begin + fraction.Field.Length;
        }
      }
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
  if (hours.Field.Length == 4) return hours.Value / 100 <= 14 && hours.Value % 100 <= 59 ? 5 : 0;
  if (hours.Field.Length != 2 || hours.Value > 14) return 0;
  if (CharAt(text, pos + 3, ':')) {
    const TNumber minutes = NumberAt(text, pos + 4);
    if (minutes.Field.Length == 2 && minutes.Value <= 59) return 6;
  }
  return 3;
}

// After a date: the time of day that follows it, when one does, behind one of separators.
void ReadFollowingTime(std::string_view text, std::string_view separators, bool iso, TDateForm& form) {
  const size_t end = form.Begin + form.Length;
  if (end >= text.size()) return;
  size_t at = end;
  if (iso && text[at] == 'T') {
    ++at;
  } else if (text.compare(at, 2, ", ") == 0 && separators.find(',') != std::string_view::npos) {
    at += 2;
  } else if (separators.find(text[at]) != std::string_view::npos && text[at] != ',') {
    ++at;
  } else {
    return;
  }
  TDateForm timed = form;
  timed.Begin = at;
  if (!ReadTimeInto(text, at, false, timed)) return;
  size_t timeEnd = at + timed.Length;
  if (iso && text[end] == 'T') timeEnd += ZoneLength(text, timeEnd);
  timed.Begin = form.Begin;
  timed.Length = timeEnd - form.Begin;
  form = timed;
}

// yyyy-mm-dd, yyyy-mmm-dd, yyyy/mm/dd.
std::optional<TDateForm> ReadYearFirst(std::string_view text, const TNumber& year) {
  size_t pos = year.Field.Begin + 4;
  const char separator = text[pos];
  TDateForm form;
  form.Begin = year.Field.Begin;
  form.Year = year.Value;
  form.YearField = year.Field;
  ++pos;
  if (separator == '-' && MonthNameAt(text, pos) > 0) {
    form.Month = MonthNameAt(text, pos);
    form.MonthField = {pos, 3};
    form.MonthIsName = true;
    pos += 3;
  } else {
    const TNumber month = NumberAt(text, pos);
    if (month.Field.Length != 2) return std::nullopt;
    form.Month = month.Value;
    form.MonthField = month.Field;
    pos += 2;
  }
  if (!CharAt(text, pos, separator)) return std::nullopt;
  const TNumber day = NumberAt(text, pos + 1);
  if (day.Field.Length != 2) return std::nullopt;
  form.Day = day.Value;
  form.DayField = day.Field;
  form.HasDate = true;
  form.Length = day.Field.Begin + 2 - form.Begin;
  if (!ValidDate(form)) return std::nullopt;
  if (separator == '-') ReadFollowingTime(text, " ", true, form);
  return form;
}

// dd-mmm-yyyy, dd-mmm-yy.
std::optional<TDateForm> ReadMonthName(std::string_view text, const TNumber& day) {
  size_t pos = day.Field.Begin + day.Field.Length + 1;
  TDateForm form;
  form.Begin = day.Field.Begin;
  form.Day = day.Value;
  form.DayField = day.Field;
  form.Month = MonthNameAt(text, pos);
  form.MonthField = {pos, 3};
  form.MonthIsName = true;
  pos += 3;
  if (form.Month == 0 || !CharAt(text, pos, '-')) return std::nullopt;
  const TNumber year = NumberAt(text, pos + 1);
  if (year.Field.Length == 2) {
    form.Year = year.Value < 70 ? 2000 + year.Value : 1900 + year.Value;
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

// mm/dd/yyyy (or dd/mm/yyyy), dd.mm.yyyy.
std::optional<TDateForm> ReadNumbers(std::string_view text, const TNumber& first, char separator) {
  const TNumber second = NumberAt(text, first.Field.Begin + first.Field.Length + 1);
  if (second.Field.Length < 1 || second.Field.Length > 2) return std::nullopt;
  const size_t pos = second.Field.Begin + second.Field.Length;
  if (!CharAt(text, pos, separator)) return std::nullopt;
  const TNumber year = NumberAt(text, pos + 1);
  if (year.Field.Length != 4) return std::nullopt;
  TDateForm form;
  form.Begin = first.Field.Begin;
  form.Year = year.Value;
  form.YearField = year.Field;
  const bool monthFirst = separator == '/' && first.Value <= 12;
  const TNumber& month = monthFirst ? first : second;
  const TNumber& day = monthFirst ? second : first;
  form.Month = month.Value;
  form.MonthField = month.Field;
  form.Day = day.Value;
  form.DayField = day.Field;
  form.HasDate = true;
  form.Length = year.Field.Begin + 4 - form.Begin;
  if (!ValidDate(form)) return std::nullopt;
  ReadFollowingTime(text, " ", false, form);
  return form;
}

}  // namespace

int32_t DaysInMonth(int32_t year, int32_t month) {
  static constexpr std::array<int32_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<size_t>(month - 1)];
}

std::optional<TDateForm> ReadDateAt(std::string_view text, size_t pos) {
  const TNumber first = NumberAt(text, pos);
  if (first.Field.Length == 0) return std::nullopt;
  const size_t after = pos + first.Field.Length;
  if (after >= text.size()) return std::nullopt;
  std::optional<TDateForm> form;
  const char separator = text[after];
  if (first.Field.Length == 4 && (separator == '-' || separator == '/')) {
    form = ReadYearFirst(text, first);
  } else if (first.Field.Length <= 2 && separator == '-') {
    form = ReadMonthName(text, first);
  } else if (first.Field.Length <= 2 && (separator == '/' || separator == '.')) {
    form = ReadNumbers(text, first, separator);
  }
  return form;
}

std::optional<TDateForm> ReadTimeAt(std::string_view text, size_t pos) {
  TDateForm form;
  form.Begin = pos;
  if (!ReadTimeInto(text, pos, true, form)) return std::nullopt;
  return form;
}
