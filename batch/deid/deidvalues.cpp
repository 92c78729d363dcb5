#include "batch/deid/deidvalues.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// One field's new text.
struct TEdit {
  TDateField Field;
  std::string Text;
};

// value as wide as the field was (zeros in front), or wider when the value needs it.
TEdit Number(const TDateField& field, int64_t value) {
  std::string digits = std::to_string(value);
  if (digits.size() < field.Length) digits.insert(0, field.Length - digits.size(), '0');
  return {field, std::move(digits)};
}

// name abbreviated as the field was and in its letter case: JUL, Jul, jul, July, JULY.
TEdit Name(std::string_view text, const TDateField& field, std::string_view name) {
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const bool restLower = lower(text[field.Begin + 1]);
  const bool firstLower = lower(text[field.Begin]);
  std::string written(field.Length == 3 ? name.substr(0, 3) : name);
  for (size_t i = 0; i < written.size(); ++i) {
    const bool wantLower = i == 0 ? firstLower && restLower : restLower;
    const char upper = written[i] >= 'a' && written[i] <= 'z' ? static_cast<char>(written[i] - 'a' + 'A') : written[i];
    written[i] = wantLower ? static_cast<char>(upper - 'A' + 'a') : upper;
  }
  return {field, std::move(written)};
}

// 0 Monday to 6 Sunday; 1970-01-01 was a Thursday.
int32_t Weekday(int64_t daysSince1970) { return static_cast<int32_t>(((daysSince1970 + 3) % 7 + 7) % 7); }

// The date's fields for date, its weekday with them; then edits, applied from the last
// field to the first so that each one's place still holds when a name changes length.
std::string Rewrite(std::string_view text, const TDateForm& form, const TCivil& date, std::vector<TEdit> edits) {
  edits.push_back(Number(form.YearField, form.YearField.Length == 2 ? date.Year % 100 : date.Year));
  edits.push_back(form.MonthIsName ? Name(text, form.MonthField, MonthName(static_cast<int32_t>(date.Month)))
                                   : Number(form.MonthField, date.Month));
  edits.push_back(Number(form.DayField, date.Day));
  if (form.Weekday.Length > 0) {
    edits.push_back(Name(text, form.Weekday, WeekdayName(Weekday(DaysFromCivil(date.Year, date.Month, date.Day)))));
  }
  std::sort(edits.begin(), edits.end(), [](const TEdit& a, const TEdit& b) { return a.Field.Begin > b.Field.Begin; });
  std::string result(text);
  for (const TEdit& edit : edits) {
    if (edit.Field.Length > 0) result.replace(edit.Field.Begin, edit.Field.Length, edit.Text);
  }
  return result;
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

}  // namespace

std::optional<std::string> DateToYear(std::string_view text) {
  const std::optional<TDateForm> form = WholeDate(text);
  if (!form || !form->HasDate) return std::nullopt;
  // The first moment of the year: midnight, written 12 AM on a 12-hour clock.
  std::vector<TEdit> edits;
  edits.push_back(form->Meridiem.Length > 0 ? Number(form->Hour, 12) : TEdit{form->Hour, std::string(form->Hour.Length, '0')});
  for (const TDateField* field : {&form->Minute, &form->Second, &form->Fraction}) {
    edits.push_back({*field, std::string(field->Length, '0')});
  }
  if (form->Meridiem.Length > 0) edits.push_back(Name(text, form->Meridiem, "AM"));
  return Rewrite(text, *form, {form->Year, 1, 1}, std::move(edits));
}

std::optional<std::string> ShiftDate(std::string_view text, int32_t days) {
  const std::optional<TDateForm> form = WholeDate(text);
  if (!form) return std::nullopt;
  if (!form->HasDate) return std::string(text);
  const TCivil shifted = CivilFromDays(DaysFromCivil(form->Year, form->Month, form->Day) + days);
  // A shift out of the years the form can hold reads back as another date: none then.
  if (form->YearField.Length == 4 && (shifted.Year < 1900 || shifted.Year > 2099)) return std::nullopt;
  if (form->YearField.Length == 2 && (shifted.Year < 1970 || shifted.Year > 2069)) return std::nullopt;
  return Rewrite(text, *form, shifted, {});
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
