#include "batch/apply.h"

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <system_error>

#include "batch/errors.h"
#include "batch/messages.h"
#include "fcs/dataset.h"
#include "fcs/pretext.h"
#include "fcs/save.h"
#include "fcs/text.h"
#include "numeric/common.h"

namespace fs = std::filesystem;

namespace {

std::string NamesText(const TPanelParameter& names) {
  return "\"" + names.ShortName + "\" / \"" + names.LongName + "\"";
}

std::string Canonical(const fs::path& path) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(path, error);
  return error ? std::string() : canonical.string();
}

// The new names of one file's parameters and the mapping line that gave each.
struct TTarget {
  TPanelParameter New;
  int64_t LineNumber = 0;
};

class TPlanner {
public:
  TPlanner(const TMapping& mapping, const TPanel& panel, const std::string& source)
      : mapping_(mapping), panel_(panel), source_(source), targets_(panel.Files.size()) {
    for (size_t f = 0; f < panel.Files.size(); ++f) {
      for (const TPanelParameter& names : panel.Files[f].Parameters) targets_[f].push_back({names, 0});
    }
  }

  std::vector<TFilePlan> Plan() {
    for (const TMappingRow& row : mapping_.Rows) {
      if (mapping_.Form == TMappingForm::PerFile) {
        AddFileRow(row);
      } else {
        AddRule(row);
      }
    }
    std::vector<TFilePlan> plans;
    for (size_t f = 0; f < panel_.Files.size(); ++f) plans.push_back(PlanOf(f));
    return plans;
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
        const std::string key = Canonical(panel_.Files[f].Path);
        if (!key.empty()) byPath_.try_emplace(key, f);
      }
    }
    const auto [known, added] = found_.try_emplace(file);
    if (!added) return known->second;
    for (const fs::path& candidate : {fs::path(file), fs::path(mapping_.Folder) / file}) {
      const auto hit = byPath_.find(Canonical(candidate));
      if (hit != byPath_.end()) return known->second = hit->second;
      if (fs::path(file).is_absolute()) break;
    }
    return std::nullopt;
  }

  void Assign(size_t f, size_t parIndex, const TMappingRow& row) {
    TTarget& target = targets_[f][parIndex];
    const TPanelParameter& old = panel_.Files[f].Parameters[parIndex];
    TPanelParameter wanted = old;
    if (!row.NewShortName.empty()) wanted.ShortName = row.NewShortName;
    if (!row.NewLongName.empty()) wanted.LongName = row.NewLongName;
    if (target.LineNumber != 0 && target.New != wanted) {
      Fail(row.LineNumber, "parameter " + std::to_string(parIndex + 1) + " of " + panel_.Files[f].Path +
                               " gets " + NamesText(wanted) + " here but " + NamesText(target.New) + " from line " +
                               std::to_string(target.LineNumber));
    }
    target = {wanted, row.LineNumber};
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
    const TPanelParameter seen{row.ShortName, row.LongName};
    if (!row.ShortName.empty() && seen != current) {
      Fail(row.LineNumber, "parameter " + std::to_string(row.ParNumber) + " of " + row.File + " is " +
                               NamesText(current) + " now, not " + NamesText(seen) +
                               "; make the mapping again from the files as they are");
    }
    Assign(*found, parIndex, row);
  }

  void AddRule(const TMappingRow& rule) {
    for (size_t f = 0; f < panel_.Files.size(); ++f) {
      const auto& parameters = panel_.Files[f].Parameters;
      for (size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i].ShortName != rule.ShortName) continue;
        if (!rule.LongName.empty() && parameters[i].LongName != rule.LongName) continue;
        Assign(f, i, rule);
      }
    }
  }

  TFilePlan PlanOf(size_t f) const {
    std::vector<TPanelParameter> newNames;
    std::vector<bool> renamed;
    for (const TTarget& target : targets_[f]) {
      newNames.push_back(target.New);
      renamed.push_back(target.LineNumber != 0);
    }
    return FilePlan(panel_.Files[f], newNames, renamed);
  }


  const TMapping& mapping_;
  const TPanel& panel_;
  std::string source_;
  std::vector<std::vector<TTarget>> targets_;
  std::map<std::string, size_t> byPath_;
  bool indexed_ = false;  // byPath_ is made at the first look-up: rules never need it
  std::map<std::string, std::optional<size_t>> found_;  // a mapping's file cell -> its file
};

struct TRawValue {
  bool Present = false;
  std::string Value;

  bool operator==(const TRawValue&) const = default;
};

TRawValue RawValue(const TPreText& store, const std::string& keyword) {
  if (store.KeyIndex(keyword) < 0) return {};
  return {true, store.GetValue(keyword)};
}

const char* const kTableKeys[] = {"$SPILLOVER", "SPILL"};

// The keywords one file's save may change, their values before it, and the journal entry
// of what it did change.
class TRecorder {
public:
  TRecorder(const TFilePlan& plan) {
    for (const TNameChange& change : plan.Changes) {
      if (change.New.ShortName != change.Old.ShortName) keys_.push_back({change.ParNumber, ParKey(change.ParNumber, "N")});
      if (change.New.LongName != change.Old.LongName) keys_.push_back({change.ParNumber, ParKey(change.ParNumber, "S")});
    }
    for (const char* key : kTableKeys) keys_.push_back({0, key});
  }

  void Before(const TPreText& store) {
    for (const auto& [parNumber, key] : keys_) before_.push_back(RawValue(store, key));
  }

  TJournalEntry Entry(const std::string& path, const TPreText& store) const {
    TJournalEntry entry{path, {}};
    for (size_t k = 0; k < keys_.size(); ++k) {
      const TRawValue after = RawValue(store, keys_[k].second);
      if (after == before_[k]) continue;
      entry.Changes.push_back({keys_[k].first, keys_[k].second, before_[k].Value, after.Value, before_[k].Present});
    }
    return entry;
  }

private:
  std::vector<std::pair<int32_t, std::string>> keys_;
  std::vector<TRawValue> before_;
};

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

TSaveOutcome SaveFile(const TFilePlan& plan, const TApplyOptions& options) {
  TRecorder recorder(plan);
  const std::string absolute = fs::absolute(plan.Path).lexically_normal().string();
  const TNameEditor editor = [&](TDataSet& dataSet) {
    CheckNames(dataSet, plan);
    recorder.Before(*dataSet.Text);
    for (const TNameChange& change : plan.Changes) {
      if (change.New.ShortName != change.Old.ShortName) dataSet.SetParShortName(change.ParNumber - 1, change.New.ShortName);
      if (change.New.LongName != change.Old.LongName) dataSet.SetParLongName(change.ParNumber - 1, change.New.LongName);
    }
  };
  TSaveOptions saveOptions;
  if (options.OutFolder.empty()) {
    // The journal's rows reach the disk while the new file is written and flushed (two
    // flushes at once cost about one), and before it replaces the file.
    std::future<void> journalFlushed;
    if (options.Journal != nullptr) {
      saveOptions.BeforeWrite = [&](const TDataSet& dataSet) {
        options.Journal->Write(recorder.Entry(absolute, *dataSet.Text));
        journalFlushed = std::async(std::launch::async, [&] { options.Journal->Flush(); });
      };
      saveOptions.BeforeReplace = [&] { journalFlushed.get(); };
    }
    return SaveWithNames(plan.Path, editor, saveOptions);
  }
  const fs::path destination = fs::path(options.OutFolder) / plan.Relative;
  fs::create_directories(destination.parent_path());
  return SaveCopyWithNames(plan.Path, destination.string(), editor, saveOptions);
}

// Thrown from an undo's editor to leave the file as it is.
struct TLeaveAsIs {
  TFileOutcome Outcome;
  std::string Message;
};

// One file's save, and what the library said meanwhile.
TFileResult SaveResult(const std::string& path, const std::function<TSaveOutcome()>& save) {
  TFileResult result;
  const TMessageScope messages;
  try {
    const TSaveOutcome outcome = save();
    if (outcome == TSaveOutcome::Saved) {
      result.Outcome = TFileOutcome::Saved;
    } else {
      result.Message = OpenFailureText(outcome != TSaveOutcome::NotOpened, path, messages.Messages());
    }
  } catch (const TLeaveAsIs& leave) {
    result.Outcome = leave.Outcome;
    result.Message = leave.Message;
  } catch (const std::exception& error) {
    result.Message = error.what();
  }
  result.Messages = messages.Messages();
  return result;
}

TFileResult ApplyOne(const TFilePlan& plan, const TApplyOptions& options) {
  TFileResult result;
  if (!plan.Error.empty()) {
    result.Message = plan.Error;
    return result;
  }
  if (plan.Changes.empty()) {
    result.Outcome = TFileOutcome::Unchanged;
    return result;
  }
  return SaveResult(plan.Path, [&] { return SaveFile(plan, options); });
}

void Restore(TDataSet& dataSet, const TJournalEntry& entry) {
  TPreText& store = *dataSet.Text;
  bool allNew = true;
  bool allOld = true;
  std::string mismatch;
  for (const TKeywordChange& change : entry.Changes) {
    const TRawValue now = RawValue(store, change.Keyword);
    const bool isNew = now == TRawValue{true, change.NewValue};
    const bool isOld = now == (change.OldPresent ? TRawValue{true, change.OldValue} : TRawValue{});
    if (!isNew && mismatch.empty() && !isOld) {
      mismatch = change.Keyword + (now.Present ? " is \"" + now.Value + "\"" : " is missing") + ", the journal has \"" +
                 change.NewValue + "\"";
    }
    allNew = allNew && isNew;
    allOld = allOld && isOld;
  }
  if (allOld && !allNew) throw TLeaveAsIs{TFileOutcome::Unchanged, ""};
  if (!allNew) {
    throw TLeaveAsIs{TFileOutcome::Skipped,
                     "changed since the apply (" + (mismatch.empty() ? "partly undone already" : mismatch) + ")"};
  }
  for (auto change = entry.Changes.rbegin(); change != entry.Changes.rend(); ++change) {
    if (change->OldPresent) {
      store.SetValue(change->Keyword, change->OldValue);
    } else {
      store.RemoveValue(change->Keyword);
    }
  }
}

TFileResult UndoOne(const TJournalEntry& entry) {
  return SaveResult(entry.Path, [&] {
    TSaveOptions saveOptions;
    // The journal holds the tables' values as they were, byte for byte.
    saveOptions.FollowSpillReferences = false;
    return SaveWithNames(entry.Path, [&](TDataSet& dataSet) { Restore(dataSet, entry); }, saveOptions);
  });
}

// Handles every item in order until asked to stop, telling onFile after each.
template <class Item, class HandleOne>
std::vector<TFileResult> EachFile(const std::vector<Item>& items, const std::function<bool()>& stopRequested,
                                  const std::function<void(size_t, const TFileResult&)>& onFile,
                                  HandleOne&& handleOne) {
  std::vector<TFileResult> results;
  for (size_t i = 0; i < items.size(); ++i) {
    if (stopRequested && stopRequested()) break;
    results.push_back(handleOne(items[i]));
    if (onFile) onFile(i, results.back());
  }
  return results;
}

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

}  // namespace

TFilePlan FilePlan(const TPanelFile& file, const std::vector<TPanelParameter>& newNames,
                   const std::vector<bool>& renamed) {
  TFilePlan plan{file.Path, file.Relative, {}, file.Error};
  if (file.Failed()) return plan;
  std::vector<std::string> newShortNames;
  for (size_t i = 0; i < file.Parameters.size(); ++i) {
    newShortNames.push_back(newNames[i].ShortName);
    if (newNames[i] == file.Parameters[i]) continue;
    plan.Changes.push_back({static_cast<int32_t>(i + 1), file.Parameters[i], newNames[i]});
  }
  if (!plan.Changes.empty()) plan.Error = RepeatedShortName(newShortNames, renamed);
  return plan;
}

std::vector<TFilePlan> PlanNames(const TMapping& mapping, const TPanel& panel, const std::string& source) {
  return TPlanner(mapping, panel, source).Plan();
}

std::vector<TFileResult> ApplyPlan(const std::vector<TFilePlan>& plans, const TApplyOptions& options) {
  return EachFile(plans, options.StopRequested, options.OnFile,
                  [&options](const TFilePlan& plan) { return ApplyOne(plan, options); });
}

std::vector<TFileResult> UndoJournal(const std::vector<TJournalEntry>& entries, const TUndoOptions& options) {
  return EachFile(entries, options.StopRequested, options.OnFile, UndoOne);
}

std::string OutcomeText(const TFileResult& result) {
  switch (result.Outcome) {
    case TFileOutcome::Saved:
      return "Saved";
    case TFileOutcome::Unchanged:
      return "Unchanged";
    case TFileOutcome::Skipped:
      return "Skipped: " + result.Message;
    case TFileOutcome::Failed:
      break;
  }
  return "Error : " + result.Message;
}
