#include "batch/plan/sampletables.h"

#include <filesystem>
#include <map>
#include <set>

#include "batch/plan/panelexport.h"
#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "fcs/os/utf8path.h"
#include "numeric/common.h"

namespace fs = std::filesystem;

namespace {

struct TTableColumn {
  std::string_view Name;    // in the table
  std::string_view Source;  // the sheet's column, or "" for one made from the file cell
};

std::vector<TTableColumn> TableColumns(TMetadataFormat format) {
  switch (format) {
    case TMetadataFormat::Catalyst:
      return {{"file_name", ""}, {"sample_id", "#sample_id"}, {"condition", "#condition"}, {"patient_id", "#patient_id"}};
    case TMetadataFormat::CyCombine: return {{"Filename", ""}, {"batch", "#batch"}, {"condition", "#condition"}};
    case TMetadataFormat::CytoNorm: return {{"File", ""}, {"Path", ""}, {"Type", "#control"}, {"Batch", "#batch"}};
  }
  return {};
}

std::string FormatName(TMetadataFormat format) {
  switch (format) {
    case TMetadataFormat::Catalyst: return "catalyst";
    case TMetadataFormat::CyCombine: return "cycombine";
    case TMetadataFormat::CytoNorm: return "cytonorm";
  }
  return {};
}

bool IsSet(std::string_view cell) {
  const std::string value = UpperCase(Trim(cell));
  return !value.empty() && value != "0" && value != "NO" && value != "FALSE";
}

std::string FileName(const std::string& path) { return Utf8FromPath(PathFromUtf8(path).filename()); }

// The absolute path of a sheet's file, with one separator throughout: a cell may use "/"
// where Windows spells "\", and R's readers of the table take either, but not a mixture
// a user would have to read past.
std::string AbsoluteInOneSpelling(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(PathFromUtf8(path), error);
  if (error) return Utf8FromPath(PathFromUtf8(path).make_preferred());
  return Utf8FromPath(absolute.lexically_normal().make_preferred());
}

// A table a user names: its rows by column name, each column required.
class TTable {
public:
  TTable(const std::string& path, const std::vector<std::string>& required) : path_(path) {
    rows_ = ReadCsvFile(path);
    if (rows_.empty()) throw EBatchError(path + ": the table is empty; it needs a header row");
    const std::vector<std::string>& header = rows_.front().Fields;
    for (size_t c = 0; c < header.size(); ++c) columns_.try_emplace(std::string(Trim(header[c])), c);
    for (const std::string& name : required) {
      if (!columns_.contains(name)) throw EBatchError(path + " line 1: the column \"" + name + "\" is missing");
    }
  }

  size_t RowCount() const { return rows_.size() - 1; }
  int64_t Line(size_t row) const { return rows_[row + 1].LineNumber; }
  std::string Cell(size_t row, const std::string& column) const {
    const size_t at = columns_.at(column);
    const std::vector<std::string>& fields = rows_[row + 1].Fields;
    return at < fields.size() ? fields[at] : std::string();
  }
  std::string Where(size_t row) const { return path_ + " line " + std::to_string(Line(row)); }

private:
  std::string path_;
  std::vector<TCsvRow> rows_;
  std::map<std::string, size_t> columns_;
};

void CheckSampleTable(const TPanel& panel, const std::string& mdPath, std::vector<std::string>& problems) {
  const TTable md(mdPath, {"file_name", "sample_id"});
  std::map<std::string, size_t> files;  // name -> panel file
  for (size_t f = 0; f < panel.Files.size(); ++f) files.try_emplace(FileName(panel.Files[f].Path), f);
  std::map<std::string, int64_t> fileRows;
  std::map<std::string, int64_t> sampleRows;
  for (size_t r = 0; r < md.RowCount(); ++r) {
    const std::string name = md.Cell(r, "file_name");
    const std::string sample = md.Cell(r, "sample_id");
    if (!files.contains(name)) problems.push_back(md.Where(r) + ": file_name " + Quoted(name) + " is none of the files");
    if (const auto [at, added] = fileRows.try_emplace(name, md.Line(r)); !added) {
      problems.push_back(md.Where(r) + ": file_name " + Quoted(name) + " is given on line " + std::to_string(at->second) +
                         " too");
    }
    if (const auto [at, added] = sampleRows.try_emplace(sample, md.Line(r)); !added) {
      problems.push_back(md.Where(r) + ": sample_id " + Quoted(sample) + " is given on line " +
                         std::to_string(at->second) + " too");
    }
  }
  for (const TPanelFile& file : panel.Files) {
    if (!fileRows.contains(FileName(file.Path))) {
      problems.push_back(Escape(file.Path) + ": no row of " + mdPath + " names it (file_name " +
                         Quoted(FileName(file.Path)) + ")");
    }
  }
}

void CheckPanelTable(const TPanel& panel, const TVocabulary& vocabulary, const std::string& panelPath,
                     std::vector<std::string>& problems) {
  const TTable table(panelPath, {"fcs_colname", "antigen"});
  std::map<std::string, std::string> antigens;  // short name -> derived antigen
  for (const TExportChannel& channel : ExportChannels(panel, vocabulary)) {
    antigens.try_emplace(channel.ShortName, channel.Antigen);
  }
  for (size_t r = 0; r < table.RowCount(); ++r) {
    const std::string channel = table.Cell(r, "fcs_colname");
    const std::string antigen = table.Cell(r, "antigen");
    const auto derived = antigens.find(channel);
    if (derived == antigens.end()) {
      problems.push_back(table.Where(r) + ": fcs_colname " + Quoted(channel) + " is no channel of any file");
    } else if (derived->second != antigen) {
      problems.push_back(table.Where(r) + ": the antigen of " + Quoted(channel) + " is " + Quoted(antigen) +
                         ", the files' names give " + Quoted(derived->second));
    }
  }
}

void CheckChannels(const TPanel& panel, std::vector<std::string>& problems) {
  std::vector<const TPanelFile*> read;
  for (const TPanelFile& file : panel.Files) {
    if (file.Failed()) {
      problems.push_back(Escape(file.Path) + ": Error : " + file.Error);
    } else {
      read.push_back(&file);
    }
  }
  std::vector<std::string> order;
  std::map<std::string, std::set<size_t>> holders;  // short name -> files of read
  for (size_t f = 0; f < read.size(); ++f) {
    for (const TPanelParameter& parameter : read[f]->Parameters) {
      auto& files = holders[parameter.ShortName];
      if (files.empty()) order.push_back(parameter.ShortName);
      files.insert(f);
    }
  }
  constexpr size_t kNamedFiles = 3;
  for (const std::string& name : order) {
    const std::set<size_t>& files = holders[name];
    if (files.size() == read.size()) continue;
    std::string lacking;
    size_t named = 0;
    for (size_t f = 0; f < read.size(); ++f) {
      if (files.contains(f)) continue;
      if (named++ < kNamedFiles) lacking += (lacking.empty() ? "" : ", ") + Escape(read[f]->Path);
    }
    if (named > kNamedFiles) lacking += " and " + std::to_string(named - kNamedFiles) + " more";
    problems.push_back("channel " + Quoted(name) + " is in " + std::to_string(files.size()) + " of " +
                       std::to_string(read.size()) + " files; not in " + lacking);
  }
}

}  // namespace

std::optional<TMetadataFormat> MetadataFormat(std::string_view name) {
  for (const TMetadataFormat format : {TMetadataFormat::Catalyst, TMetadataFormat::CyCombine, TMetadataFormat::CytoNorm}) {
    if (SameText(name, FormatName(format))) return format;
  }
  return std::nullopt;
}

std::vector<std::string> MetadataSheetColumns(TMetadataFormat format) {
  std::vector<std::string> columns;
  for (const TTableColumn& column : TableColumns(format)) {
    if (!column.Source.empty()) columns.emplace_back(column.Source);
  }
  return columns;
}

std::string MetadataCsv(const TSheet& sheet, TMetadataFormat format) {
  const std::vector<TTableColumn> columns = TableColumns(format);
  std::vector<std::optional<size_t>> sources;
  std::vector<std::string> header;
  for (const TTableColumn& column : columns) {
    header.emplace_back(column.Name);
    if (column.Source.empty()) {
      sources.push_back(std::nullopt);
      continue;
    }
    const std::optional<size_t> at = sheet.Column(column.Source);
    if (!at) {
      throw EBatchError(sheet.Source + ": the " + FormatName(format) + " table needs the column " +
                        std::string(column.Source) + ", which the sheet lacks");
    }
    sources.push_back(at);
  }
  std::string text = CsvLine(header);
  for (const TSheetRow& row : sheet.Rows) {
    const std::string path = sheet.FilePath(row);
    std::vector<std::string> cells;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (!sources[c]) {
        cells.push_back(columns[c].Name == "Path" ? AbsoluteInOneSpelling(path) : FileName(path));
      } else if (columns[c].Name == "Type") {
        cells.emplace_back(IsSet(sheet.Cell(row, *sources[c])) ? "Train" : "Validation");
      } else {
        cells.push_back(sheet.Cell(row, *sources[c]));
      }
    }
    text += CsvLine(cells);
  }
  return text;
}

std::vector<std::string> CheckTables(const TPanel& panel, const TVocabulary& vocabulary, const std::string& mdPath,
                                     const std::string& panelPath) {
  std::vector<std::string> problems;
  if (!mdPath.empty()) CheckSampleTable(panel, mdPath, problems);
  if (!panelPath.empty()) CheckPanelTable(panel, vocabulary, panelPath, problems);
  CheckChannels(panel, problems);
  return problems;
}
