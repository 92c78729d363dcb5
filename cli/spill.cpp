// tolvink-cli spill: the spillover table of one dataset as the library read it.
#include <string>

#include "cli/cli.h"
#include "fcs/fcs.h"

namespace {

// One line per row; an empty matrix still gets its label, so every output has all three.
void WriteMatrixRows(const char* label, const TMatrix& matrix) {
  if (matrix.empty()) WriteLine(label);
  for (const TVector& row : matrix) {
    std::string line = label;
    for (const double value : row) line += "\t" + ShortestDouble(value);
    WriteLine(line);
  }
}

}  // namespace

int RunSpill(const TCommandLine& commandLine) {
  const std::string& path = commandLine.FileArgument();
  const int32_t datasetIndex = commandLine.IntOption("--dataset", 0);
  TFCStream stream(path);
  RequireOpen(stream, path);
  const TDataSet& dataSet = DataSetArgument(stream, datasetIndex);
  std::string parameters = "SpillPars";
  // Printed as parameter numbers, counted from 1 as everywhere a user reads them.
  for (const int32_t parIndex : dataSet.SpillPars) parameters += "\t" + std::to_string(int64_t{parIndex} + 1);
  WriteLine(parameters);
  WriteMatrixRows("Spillover", dataSet.Spillover);
  WriteMatrixRows("Compensation", dataSet.Compensation);
  return 0;
}
