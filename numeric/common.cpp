#include "numeric/common.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

const char* const kFloatError = "Error Converting Floting point string";

[[noreturn]] void ThrowInvalidInteger(std::string_view text) {
  throw EConvertError("\"" + std::string(text) + "\" is an invalid integer");
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Shared by both widths: the magnitude is accumulated unsigned and checked against the
// limit of the requested width before every step, so no overflow can go unnoticed.
int64_t ParseInteger(std::string_view text, int64_t minValue, int64_t maxValue) {
  size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  int radix = 10;
  if (p < text.size()) {
    const char c = text[p];
    if (c == '$' || c == 'x' || c == 'X') {
      radix = 16;
      ++p;
    } else if (c == '0' && p + 1 < text.size() && text[p + 1] == 'x') {
      radix = 16;
      p += 2;
    } else if (c == '%') {
      radix = 2;
      ++p;
    } else if (c == '&') {
      radix = 8;
      ++p;
    }
  }
  if (p >= text.size()) ThrowInvalidInteger(text);
  const uint64_t limit = negative ? static_cast<uint64_t>(-(minValue + 1)) + 1
                                  : static_cast<uint64_t>(maxValue);
  uint64_t magnitude = 0;
  for (; p < text.size(); ++p) {
    const int digit = DigitValue(text[p]);
    if (digit >= radix) ThrowInvalidInteger(text);
    const auto d = static_cast<uint64_t>(digit);
    if (magnitude > (limit - d) / static_cast<uint64_t>(radix)) ThrowInvalidInteger(text);
    magnitude = magnitude * static_cast<uint64_t>(radix) + d;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  if (magnitude == 0) return 0;
  return -static_cast<int64_t>(magnitude - 1) - 1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// from_chars reports values beyond the double range without a value; the nearest
// representable one is then an infinity or a zero, decided by the decimal exponent of
// the first significant digit.
double OutOfRangeValue(std::string_view mantissa, std::string_view exponent) {
  int64_t firstDigitExponent = 0;
  bool seenPoint = false;
  bool found = false;
  int64_t integerDigits = 0;
  int64_t leadingFractionZeros = 0;
  for (const char c : mantissa) {
    if (c == '.') {
      seenPoint = true;
      continue;
    }
    if (!found && c == '0') {
      if (seenPoint) ++leadingFractionZeros;
      continue;
    }
    found = true;
    if (!seenPoint) ++integerDigits;
  }
  firstDigitExponent = integerDigits > 0 ? integerDigits : -leadingFractionZeros;
  int64_t exponentValue = 0;
  bool exponentNegative = false;
  for (const char c : exponent) {
    if (c == '-') exponentNegative = true;
    if (IsDigit(c) && exponentValue < 1'000'000) exponentValue = exponentValue * 10 + (c - '0');
  }
  const int64_t total = firstDigitExponent + (exponentNegative ? -exponentValue : exponentValue);
  return total > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

int32_t StrToInt(std::string_view text) {
  return static_cast<int32_t>(ParseInteger(text, std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max()));
}

int64_t StrToInt64(std::string_view text) {
  return ParseInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

int32_t IntOrZero(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  return trimmed.empty() ? 0 : StrToInt(trimmed);
}

int64_t Int64OrZero(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  return trimmed.empty() ? 0 : StrToInt64(trimmed);
}

double StrToDotFloat(std::string_view text) {
  if (text.empty()) return 0.0;
  size_t p = 0;
  while (p < text.size() && text[p] == ' ') ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  const std::string_view rest = text.substr(p);
  if (SameText(rest, "inf")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (SameText(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();

  const size_t mantissaStart = p;
  size_t digits = 0;
  while (p < text.size() && IsDigit(text[p])) ++p, ++digits;
  if (p < text.size() && text[p] == '.') {
    ++p;
    while (p < text.size() && IsDigit(text[p])) ++p, ++digits;
  }
  if (digits == 0) throw EConvertError(kFloatError);
  const size_t mantissaEnd = p;
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    size_t exponentDigits = 0;
    while (p < text.size() && IsDigit(text[p])) ++p, ++exponentDigits;
    if (exponentDigits == 0) throw EConvertError(kFloatError);
  }
  if (p != text.size()) throw EConvertError(kFloatError);

  // from_chars takes no leading '+'; the sign is applied afterwards.
  const std::string_view number = text.substr(mantissaStart);
  double value = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                      std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    value = OutOfRangeValue(text.substr(mantissaStart, mantissaEnd - mantissaStart),
                            text.substr(mantissaEnd));
  } else if (result.ec != std::errc() || result.ptr != number.data() + number.size()) {
    throw EConvertError(kFloatError);
  }
  return negative ? -value : value;
}

std::string_view Trim(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
  return text.substr(first, last - first);
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = FoldAscii(c);
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool StartsText(std::string_view prefix, std::string_view text) {
  return text.size() >= prefix.size() && SameText(prefix, text.substr(0, prefix.size()));
}

bool ContainsText(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (SameText(part, text.substr(i, part.size()))) return true;
  }
  return false;
}

TVector NormalizeSum(const TVector& values) {
  double sum = 0.0;
  for (const double v : values) sum += v;
  TVector result(values.size(), 0.0);
  if (sum != 0.0) {
    for (size_t i = 0; i < values.size(); ++i) result[i] = values[i] / sum;
  }
  return result;
}

std::string Escape(std::string_view bytes) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0x0F];
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }
