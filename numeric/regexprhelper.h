// The two pattern operations the library needs. Patterns are not general regular
// expressions: Split takes a literal separator (the library splits at ","), and IsMatch
// knows the all-digits pattern "^\d+$".
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TRegExprHelper {
public:
  // Pieces between successive separators; empty pieces are kept and the piece after the
  // last separator is always present, so an empty text gives one empty piece.
  static std::vector<std::string> Split(std::string_view text, std::string_view separator);

  // "^\d+$": true exactly when the whole text is one or more digits 0-9.
  // Throws std::invalid_argument for any other pattern.
  static bool IsMatch(std::string_view text, std::string_view pattern);
};
