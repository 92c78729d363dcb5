#include "batch/plan/sheet.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "batch/panel/findfiles.h"
#include "batch/panel/reading.h"
#include "batch/text/errors.h"
#include "batch/text/lines.h"
#include "fcs/model/dataset.h"
#include "fcs/model/eventlayout.h"
#include "fcs/model/fcstream.h"
#include "fcs/model/findings.h"
#include "fcs/model/header.h"
#include "fcs/model/pretext.h"
#include "fcs/model/spillover.h"
#include "fcs/os/file.h"
#include "fcs/os/system.h"
#include "fcs/os/utf8path.h"
#include "fcs/save/fingerprint.h"
#include "numeric/common.h"

namespace fs = std::filesystem;

namespace {

std::string VersionText(int32_t tens) { return std::to_string(tens / 10) + "." + std::to_string(tens % 10); }

bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

std::string ByteText(char c) {
  static const char* const kHex = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  return std::string("0x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

// The first byte where text stops being UTF-8, or npos.
size_t NotUtf8At(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    uint32_t least = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      least = 0x10000;
    } else if (lead >= 0xE0) {
      length = lead <= 0xEF ? 3 : 0;
      least = 0x800;
    } else if (lead >= 0xC2) {
      length = 2;
      least = 0x80;
    } else if (lead >= 0x80) {
      length = 0;
    }
    if (length == 0 || i + length > text.size()) return i;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += length;
  }
  return std::string_view::npos;
}

bool Digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int32_t Number(std::string_view digits) {
  int32_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// "dd-mmm-yy" (FCS 2.0) or "dd-mmm-yyyy", the month in English, in any letter case.
bool IsDate(std::string_view value, int32_t versionTens) {
  static constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const size_t yearDigits = versionTens < 30 ? 2 : 4;
  if (value.size() != 7 + yearDigits || value[2] != '-' || value[6] != '-') return false;
  if (!Digits(value.substr(0, 2)) || !Digits(value.substr(7))) return false;
  const int32_t day = Number(value.substr(0, 2));
  const std::string month = UpperCase(value.substr(3, 3));
  return day >= 1 && day <= 31 && std::find(kMonths.begin(), kMonths.end(), month) != kMonths.end();
}

// "hh:mm:ss", then ":tt" (sixtieths, up to FCS 3.0) or ".cc" (hundredths, from 3.1).
bool IsTime(std::string_view value, int32_t versionTens) {
  if (value.size() != 8 && value.size() != 11) return false;
  for (const size_t colon : {size_t{2}, size_t{5}}) {
    if (value[colon] != ':') return false;
  }
  for (const size_t field : {size_t{0}, size_t{3}, size_t{6}}) {
    if (!Digits(value.substr(field, 2))) return false;
  }
  if (Number(value.substr(0, 2)) > 23 || Number(value.substr(3, 2)) > 59 || Number(value.substr(6, 2)) > 59) {
    return false;
  }
  if (value.size() == 8) return true;
  const bool hundredths = versionTens >= 31;
  if (value[8] != (hundredths ? '.' : ':') || !Digits(value.substr(9, 2))) return false;
  return hundredths || Number(value.substr(9, 2)) < 60;
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool IsSha256Hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// What tells a file from every other: its device and inode, so that hard links are one
// file too; the path with links resolved where the file cannot be asked.
std::string FileKey(const std::string& path) {
  if (const TSystemResult<TFileInfo> info = DefaultSystem().InfoAt(path, true); info.Ok()) {
    return "inode " + std::to_string(info.Value.Device) + ":" + std::to_string(info.Value.Inode);
  }
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(PathFromUtf8(path), error);
  return error ? path : Utf8FromPath(canonical);
}

// A keyword's value for the sheet: the first copy's, as the library looks it up; a
// keyword without a value slot reads as empty.
std::optional<std::string> ValueOf(const TPreText& store, std::string_view keyword) {
  if (store.KeyIndex(keyword) < 0) return std::nullopt;
  try {
    return store.GetValue(keyword);
  } catch (const std::exception&) {
    return std::string();
  }
}

// Where a copy of the row's file goes below --out: the cell when it is a relative path
// inside the sheet's tree, else the file's name.
std::string RelativeOf(const std::string& cell) {
  const fs::path path = PathFromUtf8(cell);
  const fs::path normal = path.lexically_normal();
  if (path.is_relative() && !normal.empty() && *normal.begin() != "..") return Utf8FromPath(normal);
  return Utf8FromPath(path.filename());
}

class TSheetPlanner {
public:
  TSheetPlanner(const TSheet& sheet, bool removeCleared)
      : sheet_(sheet), removeCleared_(removeCleared), fileColumn_(*sheet.Column(kSheetFileColumn)),
        hashColumn_(*sheet.Column(kSheetHashColumn)) {
    for (size_t c = 0; c < sheet.Columns.size(); ++c) {
      if (c != fileColumn_ && c != hashColumn_ && !IsStudyColumn(sheet.Columns[c])) {
        keywordColumns_.push_back(c);
        // Trimmed: the blanks a spreadsheet left around a header would otherwise miss the
        // file's keyword and add a second copy spelled with them.
        keywords_.emplace_back(Trim(sheet.Columns[c]));
      }
    }
  }

  TSheetPlan Plan() {
    TSheetPlan plan;
    for (const TSheetRow& row : sheet_.Rows) plan.Plans.push_back(PlanRow(row, plan.Cleared));
    if (!refusals_.empty()) {
      std::string text = sheet_.Source + ": the sheet asks for what a sheet may not change; nothing was written:";
      for (const std::string& refusal : refusals_) text += "\n  " + refusal;
      throw EBatchError(text);
    }
    return plan;
  }

private:
  std::string Where(const TSheetRow& row, size_t column) const {
    return "line " + std::to_string(row.LineNumber) + " column " + std::to_string(column + 1) + " (" +
           Escape(sheet_.Columns[column]) + ")";
  }

  TFilePlan PlanRow(const TSheetRow& row, std::vector<TSheetNote>& cleared) {
    const std::string& cell = sheet_.Cell(row, fileColumn_);
    TFilePlan plan;
    plan.Path = sheet_.FilePath(row);
    plan.Relative = RelativeOf(cell);
    plan.TextSha256 = sheet_.Cell(row, hashColumn_);
    const auto [first, added] = rowOfFile_.try_emplace(FileKey(plan.Path), row.LineNumber);
    if (!added) {
      throw EBatchError(sheet_.Source + " line " + std::to_string(row.LineNumber) + ": " + cell +
                        " is the file of line " + std::to_string(first->second) + " too");
    }
    const TSheetFile file = ReadSheetFile(plan.Path, keywords_);
    if (!file.Error.empty()) {
      plan.Error = "line " + std::to_string(row.LineNumber) + ": " + file.Error;
      return plan;
    }
    if (file.TextSha256 != plan.TextSha256) {
      plan.Error = "line " + std::to_string(row.LineNumber) + ": its TEXT changed since the sheet was written (SHA-256 " +
                   file.TextSha256 + ", the sheet's " + plan.TextSha256 + "); write the sheet again from the file as it is";
      return plan;
    }
    for (size_t k = 0; k < keywordColumns_.size(); ++k) {
      const size_t column = keywordColumns_[k];
      const std::string& wanted = sheet_.Cell(row, column);
      const std::optional<std::string>& now = file.Values[k];
      if (wanted.empty() ? !now || now->empty() : now == wanted) continue;
      TKeywordEdit edit{keywords_[k], now, std::nullopt, row.LineNumber, static_cast<int32_t>(column + 1)};
      if (wanted.empty()) {
        if (!removeCleared_) {
          cleared.push_back({plan.Path, row.LineNumber, column, sheet_.Columns[column], *now});
          continue;
        }
      } else {
        edit.NewValue = wanted;
      }
      std::string refusal = SheetKeywordRefusal(edit.Keyword);
      if (refusal.empty() && edit.NewValue) {
        refusal = SheetValueRefusal(edit.Keyword, *edit.NewValue, file.VersionTens, !now.has_value());
      }
      if (!refusal.empty()) {
        refusals_.push_back(Where(row, column) + ": " + refusal);
        continue;
      }
      plan.KeywordEdits.push_back(std::move(edit));
    }
    return plan;
  }

  const TSheet& sheet_;
  bool removeCleared_;
  size_t fileColumn_;
  size_t hashColumn_;
  std::vector<size_t> keywordColumns_;
  std::vector<std::string> keywords_;  // their headers, trimmed
  std::map<std::string, int64_t> rowOfFile_;  // by FileKey
  std::vector<std::string> refusals_;
};

}  // namespace

bool IsStudyColumn(std::string_view header) { return Trim(header).starts_with("#"); }

std::string TextSha256(const TPreText& store) {
  TSha256 hash;
  const auto add = [&](std::string_view text) { hash.Add(std::as_bytes(std::span(text.data(), text.size()))); };
  const std::vector<std::string>& keys = store.Keys();
  const std::vector<std::string>& values = store.Values();
  for (size_t k = 0; k < keys.size(); ++k) {
    add(std::to_string(keys[k].size()) + ":");
    add(keys[k]);
    if (k < values.size()) {
      add(std::to_string(values[k].size()) + ":");
      add(values[k]);
    } else {
      add("-");
    }
  }
  return hash.HexDigest();
}

bool IsOffsetKeyword(std::string_view keyword) {
  static constexpr std::array<std::string_view, 7> kOffsets = {"$BEGINDATA",  "$ENDDATA",  "$BEGINANALYSIS",
                                                               "$ENDANALYSIS", "$BEGINSTEXT", "$ENDSTEXT",
                                                               "$NEXTDATA"};
  const std::string_view key = Trim(keyword);
  return std::any_of(kOffsets.begin(), kOffsets.end(), [&](std::string_view offset) { return SameText(key, offset); });
}

std::string SheetKeywordRefusal(std::string_view keyword) {
  const std::string_view key = Trim(keyword);
  if (key.empty()) return "a keyword needs a name";
  if (const auto control = std::find_if(key.begin(), key.end(), IsControlByte); control != key.end()) {
    return "a control byte (" + ByteText(*control) + ") in the keyword's name";
  }
  if (IsOffsetKeyword(key)) return "it says where the segments lie, which a save writes itself";
  if (IsLayoutKeyword(key)) return "it decides how DATA decodes; a sheet never changes the events";
  if (IsSpillKeyword(key)) return "a spillover table; it follows the names, not a sheet";
  if (const std::optional<TParKeyword> par = ParseParKeyword(key); par && par->IsName()) {
    return "a parameter's name; a mapping renames parameters (panel -o, then apply)";
  }
  return {};
}

bool SheetMaySet(std::string_view keyword) { return SheetKeywordRefusal(keyword).empty(); }

std::string SheetValueRefusal(std::string_view keyword, std::string_view value, int32_t versionTens, bool adding) {
  const std::string_view key = Trim(keyword);
  // A new keyword's name is written as the column spells it; names already in the file are
  // left as they are.
  if (const auto wide = std::find_if(key.begin(), key.end(), [](char c) { return (c & 0x80) != 0; });
      adding && wide != key.end()) {
    return "a byte past ASCII (" + ByteText(*wide) + ") in the keyword's name; a keyword is ASCII";
  }
  if (adding && key.starts_with("$")) {
    const int32_t since = KeywordVersionTens(key);
    if (since == 0) return "no FCS version defines " + std::string(key) + "; a keyword of the lab's own has no \"$\"";
    if (since > versionTens) {
      return std::string(key) + " belongs to FCS " + VersionText(since) + ", and the file is FCS " +
             VersionText(versionTens);
    }
  }
  if (Trim(value).empty()) return "an empty value: every keyword of a TEXT has one (clear the cell, with --remove-cleared, to remove it)";
  if (const auto control = std::find_if(value.begin(), value.end(), IsControlByte); control != value.end()) {
    return "a control byte (" + ByteText(*control) + ") in the value; a TEXT holds none";
  }
  if (const size_t bad = NotUtf8At(value); bad != std::string_view::npos) {
    return "the value is not UTF-8 from byte " + std::to_string(bad + 1);
  }
  if (versionTens < 30) {
    if (const auto wide = std::find_if(value.begin(), value.end(), [](char c) { return (c & 0x80) != 0; });
        wide != value.end()) {
      return "a byte past ASCII (" + ByteText(*wide) + "); an FCS 2.0 TEXT is ASCII";
    }
  }
  if (SameText(key, "$DATE") && !IsDate(value, versionTens)) {
    return "$DATE is " + std::string(versionTens < 30 ? "dd-mmm-yy" : "dd-mmm-yyyy") + " in FCS " +
           VersionText(versionTens) + ", with the month in English (\"05-Mar-" +
           (versionTens < 30 ? "24" : "2024") + "\")";
  }
  if ((SameText(key, "$BTIM") || SameText(key, "$ETIM")) && !IsTime(value, versionTens)) {
    return std::string(key) + " is hh:mm:ss" + (versionTens >= 31 ? "[.cc]" : "[:tt]") + " in FCS " +
           VersionText(versionTens);
  }
  return {};
}

TSheetFile ReadSheetFile(const std::string& path, const std::vector<std::string>& keywords) {
  TSheetFile file;
  file.Path = path;
  file.Values.assign(keywords.size(), std::nullopt);
  file.Spellings.assign(keywords.size(), std::string());
  const TOpenedRead read = ReadOpened(path, [&](const TFCStream& stream) {
    const TDataSet& dataSet = *stream.DataSets[0];
    std::string start(static_cast<size_t>(THeader::kMagicLength + THeader::kVersionLength), '\0');
    const int64_t got = stream.FileStream->ReadAt(dataSet.Base, std::as_writable_bytes(std::span(start)));
    start.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    file.VersionTens = HeaderVersionTens(start);
    const TText& text = *dataSet.Text;
    file.TextSha256 = TextSha256(text);
    for (size_t k = 0; k < keywords.size(); ++k) {
      if (IsStudyColumn(keywords[k])) continue;
      const std::string_view keyword = Trim(keywords[k]);
      file.Values[k] = ValueOf(text, keyword);
      if (const int32_t at = text.KeyIndex(keyword); at >= 0) {
        file.Spellings[k] = std::string(Trim(text.Keys()[static_cast<size_t>(at)]));
      }
    }
  });
  file.Error = read.Error;
  for (size_t k = 0; k < file.Values.size() && file.Error.empty(); ++k) {
    // A CSV file is text: a sheet holding the byte could not be read back.
    if (file.Values[k] && file.Values[k]->find('\0') != std::string::npos) {
      file.Error = "its keyword " + Escape(Trim(keywords[k])) + " holds a NUL byte, which a sheet cannot hold";
    }
  }
  if (!file.Error.empty()) {
    file.Values.clear();
    file.Spellings.clear();
  }
  return file;
}

std::string SheetCsv(const std::vector<TSheetFile>& files, const std::vector<std::string>& asked, bool userAsked) {
  std::vector<std::string> header = {std::string(kSheetFileColumn), std::string(kSheetHashColumn)};
  std::vector<size_t> chosen;  // into asked, one per keyword column
  for (size_t k = 0; k < asked.size(); ++k) {
    std::string spelling;
    for (const TSheetFile& file : files) {
      if (file.Error.empty() && !file.Spellings[k].empty()) {
        spelling = file.Spellings[k];
        break;
      }
    }
    if (spelling.empty() && !userAsked) continue;
    chosen.push_back(k);
    header.push_back(spelling.empty() ? asked[k] : spelling);
  }
  std::string text(kUtf8Bom);
  text += CsvLine(header);
  for (const TSheetFile& file : files) {
    if (!file.Error.empty()) continue;
    std::vector<std::string> cells = {file.Path, file.TextSha256};
    for (const size_t k : chosen) cells.push_back(file.Values[k].value_or(""));
    text += CsvLine(cells);
  }
  return text;
}

const std::string& TSheet::Cell(const TSheetRow& row, size_t column) const {
  static const std::string kNone;
  return column < row.Cells.size() ? row.Cells[column] : kNone;
}

std::optional<size_t> TSheet::Column(std::string_view name) const {
  for (size_t c = 0; c < Columns.size(); ++c) {
    if (SameText(Trim(Columns[c]), name)) return c;
  }
  return std::nullopt;
}

std::string TSheet::FilePath(const TSheetRow& row) const {
  const std::string& cell = Cell(row, *Column(kSheetFileColumn));
  std::error_code error;
  const fs::path path = PathFromUtf8(cell);
  if (path.is_absolute() || fs::exists(path, error)) return cell;
  return Utf8FromPath(PathFromUtf8(Folder) / path);
}

TSheet ParseSheet(const std::vector<TCsvRow>& rows, const std::string& source, const std::string& folder,
                  bool needHash) {
  const TLineError fail = LineError(source);
  if (rows.empty()) throw EBatchError(source + ": the sheet is empty; it needs a header row");
  TSheet sheet;
  sheet.Source = source;
  sheet.Folder = folder;
  const TCsvRow& header = rows.front();
  sheet.Columns = header.Fields;
  // A spreadsheet's trailing comma.
  while (!sheet.Columns.empty() && Trim(sheet.Columns.back()).empty()) sheet.Columns.pop_back();
  std::map<std::string, size_t> seen;
  for (size_t c = 0; c < sheet.Columns.size(); ++c) {
    const std::string key = LowerCase(Trim(sheet.Columns[c]));
    if (key.empty()) fail(header.LineNumber, "column " + std::to_string(c + 1) + " has no name");
    if (const auto [at, added] = seen.try_emplace(key, c); !added) {
      fail(header.LineNumber, "columns " + std::to_string(at->second + 1) + " and " + std::to_string(c + 1) +
                                  " are both " + Escape(Trim(sheet.Columns[c])));
    }
  }
  if (!sheet.Column(kSheetFileColumn)) {
    // A spreadsheet of a locale whose decimal mark is a comma saves "CSV" with semicolons.
    if (sheet.Columns.size() == 1 && sheet.Columns[0].find(';') != std::string::npos) {
      fail(header.LineNumber, "the cells are separated by semicolons, not commas; save the sheet as CSV with commas "
                              "(UTF-8)");
    }
    fail(header.LineNumber, "the column \"file\" is missing");
  }
  if (needHash && !sheet.Column(kSheetHashColumn)) {
    fail(header.LineNumber, "the column \"#text_sha256\" is missing; it tells whether a file changed since the sheet "
                            "was written (tolvink-cli sheet writes it)");
  }
  const size_t fileColumn = *sheet.Column(kSheetFileColumn);
  const std::optional<size_t> hashColumn = sheet.Column(kSheetHashColumn);
  for (size_t i = 1; i < rows.size(); ++i) {
    const TCsvRow& row = rows[i];
    // A row a spreadsheet saved as separators only (touched, then left empty) names no file.
    if (std::all_of(row.Fields.begin(), row.Fields.end(), [](const std::string& cell) { return Trim(cell).empty(); })) {
      continue;
    }
    for (size_t c = sheet.Columns.size(); c < row.Fields.size(); ++c) {
      if (!row.Fields[c].empty()) fail(row.LineNumber, "more cells than the header has columns");
    }
    // Cells are kept as read, never padded to the header: a sheet of many columns and many
    // short rows must not grow past its own size.
    TSheetRow sheetRow{row.LineNumber, row.Fields};
    sheetRow.Cells.resize(std::min(sheetRow.Cells.size(), sheet.Columns.size()));
    if (sheet.Cell(sheetRow, fileColumn).empty()) fail(row.LineNumber, "the file cell is empty");
    if (needHash && !IsSha256Hex(sheet.Cell(sheetRow, *hashColumn))) {
      fail(row.LineNumber, "the #text_sha256 cell \"" + Escape(sheet.Cell(sheetRow, *hashColumn)) +
                               "\" is no SHA-256 (64 lower-case hex digits)");
    }
    sheet.Rows.push_back(std::move(sheetRow));
  }
  return sheet;
}

TSheet ReadSheet(const std::string& path, bool needHash) {
  const std::vector<TCsvRow> rows = ReadCsvFile(path);
  const std::string folder = Utf8FromPath(PathFromUtf8(path).parent_path());
  return ParseSheet(rows, path, folder.empty() ? "." : folder, needHash);
}

TSheetPlan PlanSheet(const TSheet& sheet, bool removeCleared) {
  if (!sheet.Column(kSheetHashColumn)) throw EBatchError(sheet.Source + ": the column \"#text_sha256\" is missing");
  return TSheetPlanner(sheet, removeCleared).Plan();
}

void CheckSheetCopies(const TSheet& sheet, const TSheetPlan& plan, const std::string& outFolder) {
  std::map<std::string, size_t> rowOfCopy;
  for (size_t r = 0; r < plan.Plans.size() && r < sheet.Rows.size(); ++r) {
    const TFilePlan& file = plan.Plans[r];
    if (!file.Error.empty() || !file.HasChanges()) continue;
    const std::string copy = Utf8FromPath(PathFromUtf8(CopyPath(outFolder, file.Relative)).lexically_normal());
    const auto [first, added] = rowOfCopy.try_emplace(LowerCase(copy), r);
    if (!added) {
      throw EBatchError(sheet.Source + " line " + std::to_string(sheet.Rows[r].LineNumber) + ": its copy would be " +
                        Escape(copy) + ", as the copy of line " + std::to_string(sheet.Rows[first->second].LineNumber) +
                        " is; nothing was written");
    }
  }
}
