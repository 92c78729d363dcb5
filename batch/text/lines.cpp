#include "batch/text/lines.h"

#include "batch/text/errors.h"

void TLineError::operator()(int64_t line, const std::string& what) const {
  throw EBatchError(source_ + " line " + std::to_string(line) + ": " + what);
}

void ForEachLine(std::string_view text, const std::function<void(int64_t, std::string_view)>& line) {
  int64_t number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view current = text.substr(start, end - start);
    if (!current.empty() && current.back() == '\r') current.remove_suffix(1);
    line(++number, current);
    start = end + 1;
  }
}
