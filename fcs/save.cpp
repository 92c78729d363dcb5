#include "fcs/save.h"

#include "fcs/dataset.h"
#include "fcs/errors.h"

namespace {

TSaveOutcome Run(TSaveTransaction& save, const TNameEditor& editNames) {
  if (!save.Opened()) return save.OpenOutcome();
  editNames(save.DataSet());
  save.Write();
  save.Commit();
  return TSaveOutcome::Saved;
}

}  // namespace

TSaveOutcome SaveWithNames(const std::string& path, const TNameEditor& editNames, const TSaveOptions& options) {
  TSaveTransaction save(path, options);
  return Run(save, editNames);
}

TSaveOutcome SaveCopyWithNames(const std::string& source, const std::string& destination,
                               const TNameEditor& editNames, const TSaveOptions& options) {
  TSaveTransaction save(source, destination, options);
  return Run(save, editNames);
}

void ApplyNames(TDataSet& dataSet, const std::vector<TNameRow>& rows) {
  const int32_t count = dataSet.ParCount();
  if (static_cast<size_t>(count) > rows.size()) {
    throw EFCSError("The file has " + std::to_string(count) + " parameters now, but " + std::to_string(rows.size()) +
                    " names were given: it changed since its names were listed");
  }
  for (int32_t i = 0; i < count; ++i) {
    dataSet.SetParShortName(i, rows[static_cast<size_t>(i)].ShortName);
    dataSet.SetParLongName(i, rows[static_cast<size_t>(i)].LongName);
  }
}
