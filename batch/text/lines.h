// The one form of an error in a file a user can edit (a mapping, a journal): the file, the
// line, and what is wrong there, as "<source> line N: <what>".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TLineError {
public:
  explicit TLineError(std::string source) : source_(std::move(source)) {}
  // Throws EBatchError("<source> line <line>: <what>").
  [[noreturn]] void operator()(int64_t line, const std::string& what) const;

private:
  std::string source_;
};

inline TLineError LineError(const std::string& source) { return TLineError(source); }

// Calls line(number from 1, text) for each line of text, without its line end (LF or CRLF):
// the line-by-line files a user edits (vocabularies, profiles) are read so.
void ForEachLine(std::string_view text, const std::function<void(int64_t number, std::string_view line)>& line);
