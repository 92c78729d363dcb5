#include "batch/plan/suggestednames.h"

#include "batch/plan/plan.h"

namespace {

// True when a save of these names would be neither refused nor held for the time
// channel's own confirmation.
bool Clean(const TPanelFile& file, const std::vector<TPanelParameter>& names) {
  const TFilePlan plan = FilePlan(file, names);
  return plan.Error.empty() && plan.TimeChange.empty();
}

// The names the rule lets stand: every suggestion when they are clean; else the file's
// own short names, with each suggested one given back that leaves them clean.
std::vector<TPanelParameter> KeptNames(const TPanelFile& file, const std::vector<TPanelParameter>& suggested) {
  if (Clean(file, suggested)) return suggested;
  std::vector<TPanelParameter> kept = suggested;
  for (size_t i = 0; i < kept.size(); ++i) kept[i].ShortName = file.Parameters[i].ShortName;
  if (!Clean(file, kept)) return file.Parameters;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (suggested[i].ShortName == kept[i].ShortName) continue;
    std::vector<TPanelParameter> candidate = kept;
    candidate[i].ShortName = suggested[i].ShortName;
    if (Clean(file, candidate)) kept = std::move(candidate);
  }
  return kept;
}

}  // namespace

std::vector<TSuggestedNames> SuggestedFileNames(const TPanel& panel, const TSuggestions& suggestions,
                                                size_t fileIndex) {
  const TPanelFile& file = panel.Files[fileIndex];
  if (file.Failed()) return {};
  std::vector<TPanelParameter> suggested;
  for (const TPanelParameter& par : file.Parameters) suggested.push_back(suggestions.Names(par));
  const std::vector<TPanelParameter> kept = KeptNames(file, suggested);
  std::vector<TSuggestedNames> result;
  for (size_t i = 0; i < kept.size(); ++i) {
    const TPanelParameter& own = file.Parameters[i];
    TSuggestedNames names{kept[i], {}, {}};
    if (kept[i].ShortName != own.ShortName) names.ShortReason = suggestions.ShortReason(own.ShortName);
    if (kept[i].LongName != own.LongName) names.LongReason = suggestions.LongReason(own.ShortName, own.LongName);
    result.push_back(std::move(names));
  }
  return result;
}

std::string ReasonText(const TSuggestedNames& names) {
  const bool both = !names.ShortReason.empty() && !names.LongReason.empty();
  return names.ShortReason + (both ? "; " : "") + names.LongReason;
}
