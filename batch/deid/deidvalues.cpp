#include "batch/deid/deidvalues.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "batch/deid/dateforms.h"
#include "fcs/os/randombytes.h"
#include "numeric/common.h"

namespace {

// Capital letters only, without I and O (read as 1 and 0): no digit or date rule ever
// flags a pseudonym, so a scan of the cleaned copies finds nothing.
constexpr std::string_view kPseudonymLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kPseudonymPrefix = "ID-";
constexpr size_t kPseudonymLetterCount = 8;
// Between one and three years back.
constexpr int32_t kNearestOffsetDays = 365;
constexpr int32_t kFarthestOffsetDays = 1095;

uint32_t RandomBelow(uint32_t bound) {
  // Draws above the last whole multiple of bound are drawn again, so that every value
  // below bound is equally likely.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  while (true) {
    std::array<std::byte, 4> bytes{};
    RandomBytes(bytes);
    const uint32_t drawn = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    if (drawn < limit) return drawn % bound;
  }
}

std::string DrawPseudonym() {
  std::string pseudonym(kPseudonymPrefix);
  std::array<std::byte, kPseudonymLetterCount> bytes{};
  // Bytes of 240 and above are drawn again: 240 is the last multiple of the 24 letters.
  constexpr auto kLimit = static_cast<unsigned>(256 - 256 % kPseudonymLetters.size());
  while (pseudonym.size() < kPseudonymPrefix.size() + kPseudonymLetterCount) {
    RandomBytes(bytes);
    for (const std::byte b : bytes) {
      const auto value = static_cast<unsigned>(b);
      if (value >= kLimit || pseudonym.size() == kPseudonymPrefix.size() + kPseudonymLetterCount) continue;
      pseudonym += kPseudonymLetters[value % kPseudonymLetters.size()];
    }
  }
  return pseudonym;
}

// Days since 1970-01-01 of a Gregorian date, and back (Howard Hinnant's civil calendar
// algorithms, exact for every year in range).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct TCivil {
  int64_t Year = 0;
  int64_t Month = 0;
  int64_t Day = 0;
};

TCivil CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// value written into field as wide as the field was (zeros in front), or wider when the
// value needs it.
void Put(std::string& text, const TDateField& field, int64_t value) {
  std::string digits = std::to_string(value);
  if (digits.size() < field.Length) digits.insert(0, field.Length - digits.size(), '0');
  text.replace(field.Begin, field.Length, digits);
}

// The month's name in the letter case the text wrote it: JUL, Jul or jul.
void PutMonthName(std::string& text, const TDateField& field, int32_t month) {
  static constexpr std::array<std::string_view, 12> kNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const bool restLower = lower(text[field.Begin + 1]) && lower(text[field.Begin + 2]);
  const bool firstLower = lower(text[field.Begin]);
  std::string name(kNames[static_cast<size_t>(month - 1)]);
  for (size_t i = 0; i < name.size(); ++i) {
    if ((i == 0 && firstLower && restLower) || (i > 0 && restLower)) name[i] = static_cast<char>(name[i] - 'A' + 'a');
  }
  text.replace(field.Begin, 3, name);
}

// Fields are replaced from the last to the first, so each one's place still holds.
void PutDate(std::string& text, const TDateForm& form, const TCivil& date) {
  struct TPart {
    const TDateField* Field;
    int64_t Value;
    bool Name;
  };
  std::array<TPart, 3> parts = {{{&form.YearField, form.YearField.Length == 2 ? date.Year % 100 : date.Year, false},
                                  {&form.MonthField, date.Month, form.MonthIsName},
                                  {&form.DayField, date.Day, false}}};
  std::sort(parts.begin(), parts.end(), [](const TPart& a, const TPart& b) { return a.Field->Begin > b.Field->Begin; });
  for (const TPart& part : parts) {
    if (part.Name) {
      PutMonthName(text, *part.Field, static_cast<int32_t>(part.Value));
    } else {
      Put(text, *part.Field, part.Value);
    }
  }
}

// The date form that is the whole of text but for blanks around it.
std::optional<TDateForm> WholeDate(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  if (trimmed.empty()) return std::nullopt;
  const size_t offset = static_cast<size_t>(trimmed.data() - text.data());
  std::optional<TDateForm> form = ReadDateAt(text, offset);
  if (!form || form->Length != trimmed.size()) form = ReadTimeAt(text, offset);
  if (!form || form->Length != trimmed.size()) return std::nullopt;
  return form;
}

void Zero(std::string& text, const TDateField& field) {
  if (field.Length > 0) text.replace(field.Begin, field.Length, std::string(field.Length, '0'));
}

}  // namespace

std::optional<std::string> DateToYear(std::string_view text) {
  const std::optional<TDateForm> form = WholeDate(text);
  if (!form || !form->HasDate) return std::nullopt;
  std::string result(text);
  // The time's fields lie after the date's, so zeroing them first moves nothing.
  Zero(result, form->Fraction);
  Zero(result, form->Second);
  Zero(result, form->Minute);
  Zero(result, form->Hour);
  PutDate(result, *form, {form->Year, 1, 1});
  return result;
}

std::optional<std::string> ShiftDate(std::string_view text, int32_t days) {
  const std::optional<TDateForm> form = WholeDate(text);
  if (!form) return std::nullopt;
  if (!form->HasDate) return std::string(text);
  const TCivil shifted = CivilFromDays(DaysFromCivil(form->Year, form->Month, form->Day) + days);
  // A shift out of the years the form can hold reads back as another date: none then.
  if (form->YearField.Length == 4 && (shifted.Year < 1900 || shifted.Year > 2099)) return std::nullopt;
  if (form->YearField.Length == 2 && (shifted.Year < 1970 || shifted.Year > 2069)) return std::nullopt;
  std::string result(text);
  PutDate(result, *form, shifted);
  return result;
}

bool IsPseudonym(std::string_view value) {
  if (value.size() != kPseudonymPrefix.size() + kPseudonymLetterCount || !value.starts_with(kPseudonymPrefix)) {
    return false;
  }
  return value.substr(kPseudonymPrefix.size()).find_first_not_of(kPseudonymLetters) == std::string_view::npos;
}

TPseudonyms::TPseudonyms()
    : dateOffsetDays_(-(kNearestOffsetDays +
                        static_cast<int32_t>(RandomBelow(kFarthestOffsetDays - kNearestOffsetDays + 1)))) {}

TPseudonyms::TPseudonyms(int32_t dateOffsetDays) : dateOffsetDays_(dateOffsetDays) {}

const std::string& TPseudonyms::Of(std::string_view value) {
  if (const auto hit = map_.find(value); hit != map_.end()) return hit->second;
  std::string pseudonym = DrawPseudonym();
  while (taken_.contains(pseudonym)) pseudonym = DrawPseudonym();
  taken_.emplace(pseudonym, std::string(value));
  return map_.emplace(std::string(value), std::move(pseudonym)).first->second;
}

std::optional<std::string> ApplyAction(TDeidAction action, std::string_view value, TPseudonyms& pseudonyms) {
  switch (action) {
    case TDeidAction::Remove: return std::nullopt;
    case TDeidAction::Blank: return std::string(" ");
    case TDeidAction::Pseudonym: return IsPseudonym(value) ? std::string(value) : pseudonyms.Of(value);
    case TDeidAction::Year: return DateToYear(value);
    case TDeidAction::Shift: return ShiftDate(value, pseudonyms.DateOffsetDays());
    case TDeidAction::Keep: return std::string(value);
  }
  return std::string(value);
}
