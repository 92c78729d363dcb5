// Which file of an experiment each sample of a workspace is: by file name and, where the
// workspace caches them, by the keywords that tell two runs apart ($TOT, $FIL, $DATE,
// $BTIM, $ETIM) and the parameters' short names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/panel/panel.h"
#include "batch/workspace/workspace.h"

struct TExperimentFile {
  std::string Path;
  std::vector<TPanelParameter> Names;  // dataset 0's, in parameter order
  // Dataset 0's identifying keywords ($TOT, $FIL, $DATE, $BTIM, $ETIM) that it holds,
  // by keyword, blanks trimmed.
  std::vector<std::pair<std::string, std::string>> Identity;
  std::string Error;  // why it could not be read

  std::vector<std::string> ShortNames() const;
};

// Reads dataset 0's names and identifying keywords (TEXT only); Error says why not.
TExperimentFile ReadExperimentFile(const std::string& path);

// True when file may be the file of sample: the same file name, and every identifying
// keyword and short name the sample caches as the file holds it.
bool SampleFits(const TWorkspaceSample& sample, const TExperimentFile& file);

// The file of each sample (an index into files, -1 for none). Throws EBatchError naming
// them when two files fit one sample or one file fits two samples.
std::vector<int32_t> MatchSamples(const TWorkspace& workspace, const std::vector<TExperimentFile>& files);
