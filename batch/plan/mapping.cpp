#include "batch/plan/mapping.h"

#include <charconv>
#include <filesystem>
#include <map>

#include "batch/text/errors.h"
#include "batch/plan/suggestednames.h"
#include "fcs/os/utf8path.h"
#include "numeric/common.h"

namespace {

const std::vector<std::string> kPerFileColumns = {"file", "index", "short", "long", "new_short", "new_long"};
const std::vector<std::string> kRuleColumns = {"short", "long", "new_short", "new_long"};

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

class TMappingParser {
public:
  TMappingParser(const std::string& source) : source_(source) {}

  [[noreturn]] void Fail(int64_t line, const std::string& what) const {
    throw EBatchError(source_ + " line " + std::to_string(line) + ": " + what);
  }

  // Column name -> position, for the header row; the form is the one whose columns it holds.
  TMappingForm ReadHeader(const TCsvRow& header) {
    for (size_t i = 0; i < header.Fields.size(); ++i) {
      const std::string name = LowerCase(Trim(header.Fields[i]));
      if (name.empty() && i + 1 == header.Fields.size()) break;  // a spreadsheet's trailing comma
      if (!columns_.try_emplace(name, i).second) Fail(header.LineNumber, "the column \"" + name + "\" is given twice");
    }
    const bool perFile = columns_.contains("file") || columns_.contains("index");
    const std::vector<std::string>& expected = perFile ? kPerFileColumns : kRuleColumns;
    for (const auto& [name, position] : columns_) {
      if (name == "reason" || (name == "match" && !perFile)) continue;
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
        Fail(header.LineNumber, "unknown column \"" + name + "\"; a mapping has the columns " + Join(kPerFileColumns) +
                                    " (one row per file and parameter) or " + Join(kRuleColumns) + " (rules)");
      }
    }
    for (const std::string& name : expected) {
      if (!columns_.contains(name)) Fail(header.LineNumber, "the column \"" + name + "\" is missing");
    }
    width_ = header.Fields.size();
    return perFile ? TMappingForm::PerFile : TMappingForm::Rules;
  }

  std::string Cell(const TCsvRow& row, const std::string& column) const {
    const size_t position = columns_.at(column);
    // Spreadsheets drop the empty cells at the end of a row.
    return position < row.Fields.size() ? row.Fields[position] : std::string();
  }

  TMappingRow ReadRow(const TCsvRow& row, TMappingForm form) const {
    for (size_t i = width_; i < row.Fields.size(); ++i) {
      if (!row.Fields[i].empty()) Fail(row.LineNumber, "more cells than the header has columns");
    }
    TMappingRow result;
    result.LineNumber = row.LineNumber;
    if (form == TMappingForm::Rules && IsRegexRow(row)) return ReadRegexRow(row);
    result.ShortName = std::string(Trim(Cell(row, "short")));
    result.LongName = std::string(Trim(Cell(row, "long")));
    result.NewShortName = std::string(Trim(Cell(row, "new_short")));
    result.NewLongName = std::string(Trim(Cell(row, "new_long")));
    if (form == TMappingForm::Rules) {
      if (result.ShortName.empty()) Fail(row.LineNumber, "the rule has no short name to match");
      return result;
    }
    result.File = Cell(row, "file");
    if (result.File.empty()) Fail(row.LineNumber, "the file cell is empty");
    const std::string index(Trim(Cell(row, "index")));
    const auto parsed = std::from_chars(index.data(), index.data() + index.size(), result.ParNumber);
    if (parsed.ec != std::errc() || parsed.ptr != index.data() + index.size() || result.ParNumber < 1) {
      Fail(row.LineNumber, "the index \"" + index + "\" is not a parameter number (they count from 1)");
    }
    return result;
  }

private:
  bool IsRegexRow(const TCsvRow& row) const {
    if (!columns_.contains("match")) return false;
    const std::string match = LowerCase(Trim(Cell(row, "match")));
    if (match.empty() || match == "exact") return false;
    if (match == "regex") return true;
    Fail(row.LineNumber, "the match \"" + match + "\" is neither exact nor regex");
  }

  // A pattern's spaces are part of it (" \(v\)$" removes a trailing " (v)"), so its cells
  // are taken as written.
  TMappingRow ReadRegexRow(const TCsvRow& row) const {
    TMappingRow result;
    result.LineNumber = row.LineNumber;
    result.ShortName = Cell(row, "short");
    result.LongName = Cell(row, "long");
    result.NewShortName = Cell(row, "new_short");
    result.NewLongName = Cell(row, "new_long");
    if (result.ShortName.empty() && result.LongName.empty()) {
      Fail(row.LineNumber, "the regex rule has no pattern in its short or long cell");
    }
    try {
      if (!result.ShortName.empty()) result.ShortPattern.emplace(result.ShortName, result.NewShortName);
      if (!result.LongName.empty()) result.LongPattern.emplace(result.LongName, result.NewLongName);
    } catch (const EBatchError& error) {
      Fail(row.LineNumber, error.what());
    }
    return result;
  }

  std::string source_;
  std::map<std::string, size_t> columns_;
  size_t width_ = 0;
};

}  // namespace

TMapping ParseMapping(const std::vector<TCsvRow>& rows, const std::string& source, const std::string& folder) {
  TMappingParser parser(source);
  if (rows.empty()) throw EBatchError(source + ": the mapping is empty; it needs a header row");
  TMapping mapping;
  mapping.Folder = folder;
  mapping.Form = parser.ReadHeader(rows.front());
  for (size_t i = 1; i < rows.size(); ++i) mapping.Rows.push_back(parser.ReadRow(rows[i], mapping.Form));
  return mapping;
}

TMapping ReadMapping(const std::string& path) {
  const std::vector<TCsvRow> rows = ReadCsvFile(path);
  const std::string folder = Utf8FromPath(PathFromUtf8(path).parent_path());
  return ParseMapping(rows, path, folder.empty() ? "." : folder);
}

std::string PerFileMapping(const TPanel& panel, const TNamesAfterSave& namesAfterSave,
                           const TNamesAfterSaveReason& reasons) {
  std::string text(kUtf8Bom);
  std::vector<std::string> columns = kPerFileColumns;
  if (reasons) columns.emplace_back("reason");
  text += CsvLine(columns);
  for (size_t f = 0; f < panel.Files.size(); ++f) {
    const TPanelFile& file = panel.Files[f];
    if (file.Failed()) continue;
    for (size_t i = 0; i < file.Parameters.size(); ++i) {
      const TPanelParameter& names = file.Parameters[i];
      const TPanelParameter wanted = namesAfterSave(f, i);
      std::vector<std::string> cells = {file.Path, std::to_string(i + 1), names.ShortName, names.LongName,
                                        wanted.ShortName == names.ShortName ? "" : wanted.ShortName,
                                        wanted.LongName == names.LongName ? "" : wanted.LongName};
      if (reasons) cells.push_back(wanted == names ? "" : reasons(f, i));
      text += CsvLine(cells);
    }
  }
  return text;
}

std::string PanelMapping(const TPanel& panel, bool fillLabels) {
  const TSuggestions suggestions(panel, fillLabels);
  std::vector<std::vector<TSuggestedNames>> wanted(panel.Files.size());
  for (size_t f = 0; f < panel.Files.size(); ++f) wanted[f] = SuggestedFileNames(panel, suggestions, f);
  return PerFileMapping(
      panel, [&](size_t f, size_t parIndex) { return wanted[f][parIndex].Names; },
      [&](size_t f, size_t parIndex) { return ReasonText(wanted[f][parIndex]); });
}
