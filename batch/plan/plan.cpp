#include "batch/plan/plan.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "batch/panel/findfiles.h"
#include "batch/panel/reading.h"
#include "batch/text/errors.h"
#include "batch/plan/sheet.h"
#include "fcs/model/dataset.h"
#include "fcs/model/timechannels.h"
#include "fcs/os/utf8path.h"
#include "fcs/save/savetransaction.h"
#include "numeric/common.h"

namespace fs = std::filesystem;

namespace {

std::string NamesText(const TPanelParameter& names) {
  return "\"" + names.ShortName + "\" / \"" + names.LongName + "\"";
}

std::string Canonical(const fs::path& path) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(path, error);
  return error ? std::string() : Utf8FromPath(canonical);
}

// The new names of one file's parameters and the mapping line that gave each.
struct TTarget {
  TPanelParameter New;
  int64_t LineNumber = 0;
};

class TMappingPlanner {
public:
  TMappingPlanner(const TMapping& mapping, const TPanel& panel, const std::string& source)
      : mapping_(mapping), panel_(panel), source_(source), targets_(panel.Files.size()) {
    for (size_t f = 0; f < panel.Files.size(); ++f) {
      for (const TPanelParameter& names : panel.Files[f].Parameters) targets_[f].push_back({names, 0});
    }
  }

  TPlanResult Plan() {
    if (mapping_.Form == TMappingForm::PerFile) {
      for (const TMappingRow& row : mapping_.Rows) AddFileRow(row);
    } else {
      AddRules();
    }
    TPlanResult result;
    for (size_t f = 0; f < panel_.Files.size(); ++f) result.Plans.push_back(PlanOf(f));
    result.Hits = std::move(hits_);
    return result;
  }

private:
  [[noreturn]] void Fail(int64_t line, const std::string& what) const {
    throw EBatchError(source_ + " line " + std::to_string(line) + ": " + what);
  }

  // A per-file mapping names each file once per parameter, and making a path canonical asks
  // the file system about each of its folders: both are done once.
  std::optional<size_t> FindFile(const std::string& file) {
    if (!indexed_) {
      indexed_ = true;
      for (size_t f = 0; f < panel_.Files.size(); ++f) {
        for (const std::string& path : panel_.Files[f].AlsoAt) {
          if (const std::string key = Canonical(path); !key.empty()) byPath_.try_emplace(key, f);
        }
        const std::string key = Canonical(PathFromUtf8(panel_.Files[f].Path));
        if (!key.empty()) byPath_.try_emplace(key, f);
      }
    }
    const auto [known, added] = found_.try_emplace(file);
    if (!added) return known->second;
    const fs::path named = PathFromUtf8(file);
    for (const fs::path& candidate : {named, PathFromUtf8(mapping_.Folder) / named}) {
      const auto hit = byPath_.find(Canonical(candidate));
      if (hit != byPath_.end()) return known->second = hit->second;
      if (named.is_absolute()) break;
    }
    return std::nullopt;
  }

  void Assign(size_t f, size_t parIndex, const TMappingRow& row) {
    const TPanelParameter& old = panel_.Files[f].Parameters[parIndex];
    TPanelParameter wanted = old;
    if (!row.NewShortName.empty()) wanted.ShortName = row.NewShortName;
    if (!row.NewLongName.empty()) wanted.LongName = row.NewLongName;
    Assign(f, parIndex, wanted, row.LineNumber);
  }

  void Assign(size_t f, size_t parIndex, const TPanelParameter& wanted, int64_t lineNumber) {
    TTarget& target = targets_[f][parIndex];
    if (target.LineNumber != 0 && target.New != wanted) {
      Fail(lineNumber, "parameter " + std::to_string(parIndex + 1) + " of " + panel_.Files[f].Path +
                               " gets " + NamesText(wanted) + " here but " + NamesText(target.New) + " from line " +
                               std::to_string(target.LineNumber));
    }
    target = {wanted, lineNumber};
  }

  void AddFileRow(const TMappingRow& row) {
    const std::optional<size_t> found = FindFile(row.File);
    if (!found) Fail(row.LineNumber, row.File + " is none of the files given");
    const TPanelFile& file = panel_.Files[*found];
    if (file.Failed()) return;  // its plan carries the reason
    if (static_cast<size_t>(row.ParNumber) > file.Parameters.size()) {
      Fail(row.LineNumber, row.File + " has no parameter " + std::to_string(row.ParNumber) + "; it has " +
                               std::to_string(file.Parameters.size()));
    }
    const auto parIndex = static_cast<size_t>(row.ParNumber - 1);
    const TPanelParameter& current = file.Parameters[parIndex];
    // Every row is checked, also one whose short cell was left empty: it would otherwise
    // rename whatever parameter now stands at that index.
    const TPanelParameter seen{row.ShortName, row.LongName};
    if (seen != current) {
      Fail(row.LineNumber, "parameter " + std::to_string(row.ParNumber) + " of " + row.File + " is " +
                               NamesText(current) + " now, not " + NamesText(seen) +
                               "; make the mapping again from the files as they are");
    }
    Assign(*found, parIndex, row);
  }

  static bool ExactMatch(const TMappingRow& rule, const TPanelParameter& names) {
    return names.ShortName == rule.ShortName && (rule.LongName.empty() || names.LongName == rule.LongName);
  }

  static bool RegexMatch(const TMappingRow& rule, const TPanelParameter& names) {
    return (!rule.ShortPattern || rule.ShortPattern->Matches(names.ShortName)) &&
           (!rule.LongPattern || rule.LongPattern->Matches(names.LongName));
  }

  TPanelParameter RegexNames(const TMappingRow& rule, size_t f, size_t parIndex) const {
    const TPanelParameter& old = panel_.Files[f].Parameters[parIndex];
    TPanelParameter wanted = old;
    if (rule.ShortPattern) {
      wanted.ShortName = rule.ShortPattern->Replace(old.ShortName);
    } else if (!rule.NewShortName.empty()) {
      wanted.ShortName = rule.NewShortName;
    }
    if (rule.LongPattern) {
      wanted.LongName = rule.LongPattern->Replace(old.LongName);
    } else if (!rule.NewLongName.empty()) {
      wanted.LongName = rule.NewLongName;
    }
    // $PnN is required of every parameter.
    if (wanted.ShortName.empty()) {
      Fail(rule.LineNumber, "the rule would leave parameter " + std::to_string(parIndex + 1) + " of " +
                                panel_.Files[f].Path + " (" + NamesText(old) + ") without a short name");
    }
    return wanted;
  }

  // Every exact row that matches a parameter renames it (two that disagree are an error);
  // only a parameter no exact row matches is renamed by the first regex row that does.
  void AddRules() {
    std::vector<const TMappingRow*> exact;
    std::vector<const TMappingRow*> regex;
    for (const TMappingRow& row : mapping_.Rows) (row.IsRegex() ? regex : exact).push_back(&row);
    for (size_t f = 0; f < panel_.Files.size(); ++f) {
      const auto& parameters = panel_.Files[f].Parameters;
      for (size_t i = 0; i < parameters.size(); ++i) {
        bool matched = false;
        for (const TMappingRow* rule : exact) {
          if (!ExactMatch(*rule, parameters[i])) continue;
          Assign(f, i, *rule);
          Hit(*rule, f, i);
          matched = true;
        }
        if (matched) continue;
        for (const TMappingRow* rule : regex) {
          if (!RegexMatch(*rule, parameters[i])) continue;
          Assign(f, i, RegexNames(*rule, f, i), rule->LineNumber);
          Hit(*rule, f, i);
          break;
        }
      }
    }
  }

  void Hit(const TMappingRow& rule, size_t f, size_t parIndex) {
    hits_.push_back({rule.LineNumber, f, static_cast<int32_t>(parIndex + 1), panel_.Files[f].Parameters[parIndex],
                     targets_[f][parIndex].New});
  }

  TFilePlan PlanOf(size_t f) const {
    std::vector<TPanelParameter> namesAfterSave;
    for (const TTarget& target : targets_[f]) namesAfterSave.push_back(target.New);
    return FilePlan(panel_.Files[f], namesAfterSave);
  }

  const TMapping& mapping_;
  const TPanel& panel_;
  std::string source_;
  std::vector<std::vector<TTarget>> targets_;
  std::map<std::string, size_t> byPath_;
  bool indexed_ = false;  // byPath_ is made at the first look-up: rules never need it
  std::map<std::string, std::optional<size_t>> found_;  // a mapping's file cell -> its file
  std::vector<TRuleHit> hits_;
};

// Why the new short names cannot be saved, or "".
std::string RepeatedShortName(const std::vector<std::string>& newShortNames, const std::vector<bool>& renamed) {
  std::map<std::string, size_t> first;
  for (size_t i = 0; i < newShortNames.size(); ++i) {
    const auto [hit, added] = first.try_emplace(UpperCase(newShortNames[i]), i);
    if (added || (!renamed[i] && !renamed[hit->second])) continue;
    return "the new short name \"" + newShortNames[i] + "\" would be given to parameters " +
           std::to_string(hit->second + 1) + " and " + std::to_string(i + 1) +
           "; analysis tools reject a file with two parameters of one name";
  }
  return {};
}


std::string ParameterNames(int32_t parNumber, const std::vector<TPanelParameter>& names) {
  const TPanelParameter& par = names[static_cast<size_t>(parNumber - 1)];
  return "parameter " + std::to_string(parNumber) + " (" + NamesText(par) + ")";
}

// Which time or event-counter parameter the library finds before and after, in words.
std::string FoundChange(const char* what, int32_t before, int32_t after, const std::vector<TPanelParameter>& oldNames) {
  if (before == after) return {};
  if (after == 0) return "the " + std::string(what) + " " + ParameterNames(before, oldNames) + " would no longer be found";
  if (before == 0) return ParameterNames(after, oldNames) + " would be read as the " + what;
  return "the " + std::string(what) + " would be " + ParameterNames(after, oldNames) + " instead of " +
         ParameterNames(before, oldNames);
}

// Why the new names change how the time or the event counter is found, or "". A rename to
// or from "Time" counts too: tools downstream find the time channel by that name.
std::string TimeChange(const TPanelFile& file, const std::vector<TPanelParameter>& namesAfterSave,
                       const std::vector<TNameChange>& changes) {
  for (const TNameChange& change : changes) {
    if (RenamesTimeByName(change.Old.ShortName, change.New.ShortName)) {
      return "parameter " + std::to_string(change.ParNumber) + " is renamed from \"" + change.Old.ShortName +
             "\" to \"" + change.New.ShortName + "\", and analysis tools find the time channel by the name Time";
    }
  }
  const auto channels = [&](const std::vector<TPanelParameter>& names) {
    std::vector<std::string> shortNames;
    std::vector<std::string> longNames;
    for (const TPanelParameter& par : names) {
      shortNames.push_back(par.ShortName);
      longNames.push_back(par.LongName);
    }
    return FindTimeChannels(file.DataType, shortNames, longNames);
  };
  const TTimeChannels before = channels(file.Parameters);
  const TTimeChannels after = channels(namesAfterSave);
  if (before.SameParameters(after)) return {};
  std::string why;
  for (const std::string& part : {FoundChange("time", before.TimePar, after.TimePar, file.Parameters),
                                  FoundChange("time's low word", before.LSWPar, after.LSWPar, file.Parameters),
                                  FoundChange("time's high word", before.MSWPar, after.MSWPar, file.Parameters),
                                  FoundChange("event counter", before.EventCountPar, after.EventCountPar, file.Parameters)}) {
    if (!part.empty()) why += (why.empty() ? "" : "; ") + part;
  }
  return why + ", so its events would decode differently";
}

// The file must still hold the names the plan was made from.
void CheckNames(const TDataSet& dataSet, const TFilePlan& plan) {
  for (const TNameChange& change : plan.Changes) {
    const int32_t parIndex = change.ParNumber - 1;
    const TPanelParameter now{parIndex < dataSet.ParCount() ? dataSet.GetParShortName(parIndex) : "",
                              parIndex < dataSet.ParCount() ? dataSet.GetParLongName(parIndex) : ""};
    if (now != change.Old) {
      throw EBatchError("parameter " + std::to_string(change.ParNumber) + " is " + NamesText(now) + " now, not " +
                        NamesText(change.Old) + ": the file changed since its names were read");
    }
  }
}

// Why the save of plan would be refused, found by the save itself run dry (opened,
// edited, checked, nothing written) as the run opens it: "" when it would not.
std::string SaveRefusal(const TFilePlan& plan, const std::string& outFolder, const TProvenanceOptions& provenance,
                        TSystem& system) {
  try {
    const TMessageScope messages;
    TSaveOptions options;
    options.Provenance = provenance;
    options.System = &system;
    std::unique_ptr<TSaveTransaction> save =
        outFolder.empty() ? std::make_unique<TSaveTransaction>(plan.Path, options)
                          : std::make_unique<TSaveTransaction>(
                                plan.Path, CopyPath(outFolder, plan.Relative), options);
    if (!save->Opened()) {
      return OpenFailureText(save->OpenOutcome() != TSaveOutcome::NotOpened, plan.Path, messages.Messages());
    }
    EditFile(save->DataSet(), plan);
    save->Check();
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

}  // namespace

TFilePlan FilePlan(const TPanelFile& file, const std::vector<TPanelParameter>& namesAfterSave) {
  TFilePlan plan{file.Path, file.Relative, {}, file.Error, {}, {}, {}};
  if (file.Failed()) return plan;
  std::vector<std::string> newShortNames;
  std::vector<bool> renamed;
  for (size_t i = 0; i < file.Parameters.size(); ++i) {
    newShortNames.push_back(namesAfterSave[i].ShortName);
    renamed.push_back(namesAfterSave[i].ShortName != file.Parameters[i].ShortName);
    if (namesAfterSave[i] == file.Parameters[i]) continue;
    plan.Changes.push_back({static_cast<int32_t>(i + 1), file.Parameters[i], namesAfterSave[i]});
  }
  if (plan.Changes.empty()) return plan;
  plan.Error = RepeatedShortName(newShortNames, renamed);
  plan.TimeChange = TimeChange(file, namesAfterSave, plan.Changes);
  return plan;
}

TPlanResult PlanMapping(const TMapping& mapping, const TPanel& panel, const std::string& source) {
  return TMappingPlanner(mapping, panel, source).Plan();
}

bool RenamesTimeByName(const std::string& oldShort, const std::string& newShort) {
  return oldShort != newShort && (SameText(oldShort, "Time") || SameText(newShort, "Time"));
}

TMapping MappingOfChanges(const std::vector<TFilePlan>& plans, const TPanel& panel) {
  std::map<std::string, const TPanelFile*> files;
  for (const TPanelFile& file : panel.Files) {
    if (!file.Failed()) files.emplace(file.Path, &file);
  }
  TMapping mapping;
  for (const TFilePlan& plan : plans) {
    const auto file = files.find(plan.Path);
    if (file == files.end()) continue;
    const std::vector<TPanelParameter>& now = file->second->Parameters;
    for (const TNameChange& change : plan.Changes) {
      const auto parIndex = static_cast<size_t>(change.ParNumber - 1);
      if (parIndex >= now.size() || now[parIndex] != change.Old) continue;
      TMappingRow row;
      row.File = plan.Path;
      row.ParNumber = change.ParNumber;
      row.ShortName = change.Old.ShortName;
      row.LongName = change.Old.LongName;
      if (change.New.ShortName != change.Old.ShortName) row.NewShortName = change.New.ShortName;
      if (change.New.LongName != change.Old.LongName) row.NewLongName = change.New.LongName;
      mapping.Rows.push_back(std::move(row));
    }
  }
  return mapping;
}

std::vector<TFilePlan> PlanNames(const TMapping& mapping, const TPanel& panel, const std::string& source) {
  return PlanMapping(mapping, panel, source).Plans;
}

void CheckPlans(std::vector<TFilePlan>& plans, const std::string& outFolder, const TProvenanceOptions& provenance,
                TSystem& system) {
  for (TFilePlan& plan : plans) {
    if (plan.Error.empty() && plan.HasChanges()) plan.Error = SaveRefusal(plan, outFolder, provenance, system);
  }
}

void EditNames(TDataSet& dataSet, const TFilePlan& plan) {
  CheckNames(dataSet, plan);
  for (const TNameChange& change : plan.Changes) {
    if (change.New.ShortName != change.Old.ShortName) dataSet.SetParShortName(change.ParNumber - 1, change.New.ShortName);
    if (change.New.LongName != change.Old.LongName) dataSet.SetParLongName(change.ParNumber - 1, change.New.LongName);
  }
}

std::string RenameTimeChange(char dataType, const std::vector<TPanelParameter>& names,
                             const std::vector<TPanelParameter>& namesAfterSave) {
  if (names.size() != namesAfterSave.size()) {
    throw std::invalid_argument(std::to_string(namesAfterSave.size()) + " names given for " +
                                std::to_string(names.size()) + " parameters");
  }
  const auto trimmed = [](const TPanelParameter& par) {
    return TPanelParameter{std::string(Trim(par.ShortName)), std::string(Trim(par.LongName))};
  };
  TPanelFile file;
  file.DataType = dataType;
  std::vector<TPanelParameter> after;
  for (size_t i = 0; i < names.size(); ++i) {
    file.Parameters.push_back(trimmed(names[i]));
    after.push_back(trimmed(namesAfterSave[i]));
  }
  return FilePlan(file, after).TimeChange;
}

void EditFile(TDataSet& dataSet, const TFilePlan& plan) {
  EditNames(dataSet, plan);
  if (plan.KeywordEdits.empty()) return;
  TText& text = *dataSet.Text;
  if (!plan.TextSha256.empty()) {
    if (const std::string now = TextSha256(text); now != plan.TextSha256) {
      throw EBatchError("its TEXT changed since the sheet was written (SHA-256 " + now + ", the sheet's " +
                        plan.TextSha256 + "); write the sheet again from the file as it is");
    }
  }
  for (const TKeywordEdit& edit : plan.KeywordEdits) {
    if (edit.NewValue) {
      text.SetValue(edit.Keyword, *edit.NewValue);
    } else {
      text.RemoveAll(edit.Keyword);
    }
  }
}
