// CSV files as spreadsheets read and write them (RFC 4180): fields separated by commas,
// quoted when they hold a comma, a quote or a line break, a quote inside doubled. Built on
// libcsv, which parses every quoting form and line end a spreadsheet writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TCsvRow {
  int64_t LineNumber = 0;  // the line the row begins on, from 1
  std::vector<std::string> Fields;
};

// The rows of text: a UTF-8 byte order mark at the start is skipped, lines may end in CRLF,
// LF or CR, a quoted field may hold line breaks, and blank lines are skipped. Fields keep
// their spaces. Throws EBatchError("line N: ...") where the quoting is malformed (a quote
// inside an unquoted field, text after a closing quote, a quote never closed).
std::vector<TCsvRow> ReadCsv(std::string_view text);

// ReadCsv of a file's bytes; throws EBatchError when it cannot be read, and ReadCsv's
// errors with the path before them ("<path> line N: ...").
std::vector<TCsvRow> ReadCsvFile(const std::string& path);

// One row as a line ending in CRLF; a field is quoted only when it needs to be (it holds
// a comma, a quote, a line break, or begins or ends with a space a spreadsheet might trim).
std::string CsvLine(const std::vector<std::string>& fields);

// What a written CSV file begins with: the UTF-8 byte order mark, by which spreadsheets
// tell UTF-8 from their local code page.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
