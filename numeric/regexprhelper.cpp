#include "numeric/regexprhelper.h"

#include <stdexcept>

std::vector<std::string> TRegExprHelper::Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t start = 0;
  for (size_t hit = text.find(separator); hit != std::string_view::npos;
       hit = text.find(separator, start)) {
    pieces.emplace_back(text.substr(start, hit - start));
    start = hit + separator.size();
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

bool TRegExprHelper::IsMatch(std::string_view text, std::string_view pattern) {
  if (pattern != "^\\d+$") throw std::invalid_argument("unsupported pattern: " + std::string(pattern));
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
