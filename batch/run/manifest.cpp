#include "batch/run/manifest.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "fcs/model/text.h"
#include "fcs/os/utf8path.h"
#include "numeric/common.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kManifestColumns = {"file",        "dataset",         "events",       "parameters",
                                                   "data_sha256", "analysis_sha256", "layout_sha256"};
// The columns of a manifest written before the layout was recorded: all but the last.
const std::vector<std::string> kBytesOnlyColumns(kManifestColumns.begin(), kManifestColumns.end() - 1);

// A non-negative whole number written in decimal digits only, as the manifest writes it.
std::optional<int64_t> ManifestNumber(std::string_view text) {
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return StrToInt64(text);
}

// The manifest of files, each named by nameOf(its path).
std::string ManifestTextNaming(const std::vector<TFilePrint>& files,
                               const std::function<std::string(const std::string&)>& nameOf) {
  std::string text = std::string(kUtf8Bom) + CsvLine(kManifestColumns);
  for (const TFilePrint& file : files) {
    if (file.Failed()) continue;
    const std::string path = nameOf(file.Path);
    for (const TDataSetPrint& dataSet : file.DataSets) {
      text += CsvLine({path, std::to_string(dataSet.DataSet), std::to_string(dataSet.Events),
                       std::to_string(dataSet.Parameters), dataSet.Fingerprint.Data, dataSet.Fingerprint.Analysis,
                       dataSet.Fingerprint.Layout});
    }
  }
  return text;
}

}  // namespace

std::vector<TDataFingerprint> TManifestEntry::Fingerprints() const {
  std::vector<TDataFingerprint> prints;
  for (const TDataSetPrint& dataSet : DataSets) prints.push_back(dataSet.Fingerprint);
  return prints;
}

std::string ManifestText(const std::vector<TFilePrint>& files) {
  return ManifestTextNaming(files, [](const std::string& path) { return AbsolutePath(path); });
}

std::string ManifestText(const std::vector<TFilePrint>& files, const std::string& folder) {
  fs::path base = PathFromUtf8(AbsolutePath(folder));
  // "out/" names the folder "out" as well.
  if (!base.has_filename()) base = base.parent_path();
  return ManifestTextNaming(files, [&](const std::string& path) {
    const fs::path relative = PathFromUtf8(AbsolutePath(path)).lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") {
      throw EBatchError("Cannot name " + path + " in a manifest of " + folder + ": it lies outside that folder");
    }
    return GenericUtf8FromPath(relative);
  });
}

std::vector<TManifestEntry> ReadManifest(const std::string& path, TSystem& system) {
  const std::vector<TCsvRow> rows = ReadCsvFile(path, system);
  if (rows.empty() || (rows.front().Fields != kManifestColumns && rows.front().Fields != kBytesOnlyColumns)) {
    throw EBatchError(path + " line 1: not a manifest of fingerprints: its first row must be \"" +
                      CsvLine(kManifestColumns).substr(0, CsvLine(kManifestColumns).size() - 2) + "\"");
  }
  const std::vector<std::string>& columns = rows.front().Fields;
  const bool withLayout = columns.size() == kManifestColumns.size();
  std::vector<TManifestEntry> entries;
  for (size_t r = 1; r < rows.size(); ++r) {
    const TCsvRow& row = rows[r];
    const std::string where = path + " line " + std::to_string(row.LineNumber) + ": ";
    if (row.Fields.size() != columns.size()) {
      throw EBatchError(where + "expected " + std::to_string(columns.size()) + " fields, found " +
                        std::to_string(row.Fields.size()));
    }
    if (row.Fields[0].empty()) throw EBatchError(where + "the file is empty");
    std::optional<int64_t> numbers[3];
    for (size_t f = 1; f <= 3; ++f) {
      numbers[f - 1] = ManifestNumber(row.Fields[f]);
      if (!numbers[f - 1]) {
        throw EBatchError(where + kManifestColumns[f] + " \"" + row.Fields[f] + "\" is not a whole number");
      }
    }
    // Each field one digest: of the length of one, so that no field brings a separator along.
    const bool digestLength = std::all_of(row.Fields.begin() + 4, row.Fields.end(),
                                          [](const std::string& field) { return field.size() == 64; });
    const auto prints =
        ParseFingerprints(row.Fields[4] + "/" + row.Fields[5] + (withLayout ? "/" + row.Fields[6] : ""));
    if (!digestLength || !prints) {
      const std::string fields =
          withLayout ? "data_sha256, analysis_sha256 and layout_sha256" : "data_sha256 and analysis_sha256";
      throw EBatchError(where + fields + " must be 64 lower-case hex digits each");
    }
    const int64_t dataSet = *numbers[0];
    if (*numbers[2] > TText::kMaxParameters) {
      throw EBatchError(where + "parameters " + row.Fields[3] + " is more than any file has");
    }
    const bool continues = !entries.empty() && entries.back().Path == row.Fields[0] &&
                           static_cast<int64_t>(entries.back().DataSets.size()) == dataSet;
    if (dataSet != 0 && !continues) {
      throw EBatchError(where + "dataset " + row.Fields[1] + " of " + row.Fields[0] +
                        " does not follow the row of its dataset " + std::to_string(dataSet - 1));
    }
    if (dataSet == 0) entries.push_back({row.Fields[0], {}, row.LineNumber});
    entries.back().DataSets.push_back({static_cast<int32_t>(dataSet), *numbers[1], static_cast<int32_t>(*numbers[2]),
                                       prints->front()});
  }
  return entries;
}

bool IsManifestFile(const std::string& path, TSystem& system) {
  const std::string bytes = ReadTextFile(path, kLargestTextFile, system);
  std::string_view text = bytes;
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  // The older header begins the newer one, so this finds both.
  const std::string header = CsvLine(kBytesOnlyColumns);
  return text.starts_with(header.substr(0, header.size() - 2));
}

