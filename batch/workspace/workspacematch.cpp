#include "batch/workspace/workspacematch.h"

#include <filesystem>

#include "batch/panel/reading.h"
#include "batch/text/errors.h"
#include "fcs/model/dataset.h"
#include "fcs/model/fcstream.h"
#include "fcs/model/text.h"
#include "fcs/os/utf8path.h"
#include "numeric/common.h"

namespace {

constexpr const char* kIdentityKeywords[] = {"$TOT", "$FIL", "$DATE", "$BTIM", "$ETIM"};

std::string ShortNameKeyword(size_t parIndex) { return ParKey(static_cast<int64_t>(parIndex) + 1, "N"); }

}  // namespace

std::vector<std::string> TExperimentFile::ShortNames() const {
  std::vector<std::string> names;
  for (const TPanelParameter& name : Names) names.push_back(name.ShortName);
  return names;
}

TExperimentFile ReadExperimentFile(const std::string& path) {
  TExperimentFile file;
  file.Path = path;
  try {
    const TMessageScope messages;
    const TFCStream stream(path);
    if (stream.Failed || stream.DataSets.empty()) {
      file.Error = OpenFailureText(!stream.FileName.empty(), path, messages.Messages());
      return file;
    }
    const TDataSet& dataSet = *stream.DataSets[0];
    for (int32_t i = 0; i < dataSet.ParCount(); ++i) {
      file.Names.push_back({dataSet.GetParShortName(i), dataSet.GetParLongName(i)});
    }
    for (const char* keyword : kIdentityKeywords) {
      if (dataSet.Text->KeyIndex(keyword) >= 0) {
        file.Identity.emplace_back(keyword, std::string(Trim(dataSet.Text->GetValue(keyword))));
      }
    }
  } catch (const std::exception& error) {
    file.Error = error.what();
  }
  return file;
}

bool SampleFits(const TWorkspaceSample& sample, const TExperimentFile& file) {
  if (!file.Error.empty() || Utf8FromPath(PathFromUtf8(file.Path).filename()) != sample.FileName) return false;
  for (const auto& [keyword, value] : file.Identity) {
    const TCachedKeyword* cached = sample.Keyword(keyword);
    if (cached && Trim(cached->Value) != value) return false;
  }
  for (size_t i = 0; i < file.Names.size(); ++i) {
    const TCachedKeyword* cached = sample.Keyword(ShortNameKeyword(i));
    if (cached && Trim(cached->Value) != Trim(file.Names[i].ShortName)) return false;
  }
  return true;
}

std::vector<int32_t> MatchSamples(const TWorkspace& workspace, const std::vector<TExperimentFile>& files) {
  std::vector<int32_t> fileOf(workspace.Samples.size(), -1);
  std::vector<int32_t> sampleOf(files.size(), -1);
  for (size_t s = 0; s < workspace.Samples.size(); ++s) {
    const TWorkspaceSample& sample = workspace.Samples[s];
    for (size_t f = 0; f < files.size(); ++f) {
      if (!SampleFits(sample, files[f])) continue;
      if (fileOf[s] >= 0) {
        throw EBatchError(workspace.Path + ": two files fit the sample " + sample.Name + ": " +
                          files[static_cast<size_t>(fileOf[s])].Path + " and " + files[f].Path);
      }
      if (sampleOf[f] >= 0) {
        throw EBatchError(workspace.Path + ": " + files[f].Path + " fits two samples: " +
                          workspace.Samples[static_cast<size_t>(sampleOf[f])].Name + " and " + sample.Name);
      }
      fileOf[s] = static_cast<int32_t>(f);
      sampleOf[f] = static_cast<int32_t>(s);
    }
  }
  return fileOf;
}
