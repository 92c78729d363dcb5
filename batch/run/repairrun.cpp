#include "batch/run/repairrun.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

#include "batch/journal/journal.h"
#include "batch/panel/findfiles.h"
#include "batch/panel/reading.h"
#include "batch/run/apply.h"
#include "batch/text/errors.h"
#include "fcs/model/dataset.h"
#include "fcs/model/fcstream.h"
#include "fcs/os/file.h"
#include "fcs/os/utf8path.h"
#include "numeric/common.h"

namespace fs = std::filesystem;

namespace {

std::vector<TDataSet*> DataSetsOf(TSaveTransaction& save) {
  std::vector<TDataSet*> dataSets;
  for (int32_t k = 0; k < save.DataSetCount(); ++k) dataSets.push_back(&save.DataSet(k));
  return dataSets;
}

std::vector<TDataSet*> DataSetsOf(TFCStream& stream) {
  std::vector<TDataSet*> dataSets;
  for (const std::unique_ptr<TDataSet>& dataSet : stream.DataSets) dataSets.push_back(dataSet.get());
  return dataSets;
}

// The plan of one file: check, then the mends on the file opened read-only, compared with
// the keywords as read.
TRepairPlan PlanFile(const std::string& path, const std::string& relative, const TRepairOptions& mends,
                     TSystem& system) {
  TRepairPlan plan;
  plan.Path = path;
  plan.Relative = relative;
  const TMessageScope messages;
  try {
    TFCStream stream(path, 0, false, {}, messages.Reporter(), system);
    if (stream.Failed) {
      plan.Error = OpenFailureText(!stream.FileName.empty(), path, messages.Messages());
      return plan;
    }
    plan.Findings = FindingsOf(*stream.FileStream);
    plan.ReadDigest = HeaderAndTextDigest(stream);
    plan.ReadSize = stream.FileStream->Size();
    plan.Before = ReadFingerprints(stream);
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> read;
    for (const std::unique_ptr<TDataSet>& dataSet : stream.DataSets) read.emplace_back(dataSet->Text->Keys(), dataSet->Text->Values());
    plan.Report = MendDataSets(DataSetsOf(stream), plan.Findings.Findings, mends);
    for (size_t k = 0; k < stream.DataSets.size(); ++k) {
      const TPreText& store = *stream.DataSets[k]->Text;
      std::vector<TKeywordCopyChange> changes = KeywordCopyChanges(read[k].first, read[k].second, store);
      std::optional<std::string> dropped;
      if (read[k].first.size() > read[k].second.size() && store.Keys().size() <= store.Values().size()) {
        dropped = read[k].first.back();
      }
      if (!changes.empty() || dropped || store.Edited()) {
        plan.Changes.push_back({static_cast<int32_t>(k), std::move(changes), std::move(dropped)});
      }
    }
    plan.After = ReadFingerprints(stream);
  } catch (const std::exception& error) {
    plan.Error = error.what();
  }
  return plan;
}

TFileFindings FindingsAfter(const std::string& path, TSystem& system) {
  try {
    const std::unique_ptr<TFile> file = TFile::OpenRead(path, system);
    if (file) return FindingsOf(*file);
  } catch (const std::exception&) {
  }
  return {};
}

// A file edited, grown or cut short since its plan was made would get other mends than the
// plan told (and the window's user confirmed): it is left for a new plan.
void LeaveIfChangedSincePlanned(const TSaveTransaction& save, const TRepairPlan& plan) {
  const TFCStream& stream = save.Stream();
  if (stream.FileStream->Size() == plan.ReadSize && HeaderAndTextDigest(stream) == plan.ReadDigest) return;
  throw EBatchError("changed since repair read it (its HEADERs, TEXTs or size are not those its changes were planned "
                    "from); nothing was written: repair it again to see what a repair would change now");
}

std::string ExtentText(const TStartStop& extent) {
  return std::to_string(extent.Start) + "-" + std::to_string(extent.Stop);
}

std::string ValueText(bool present, const std::string& value) {
  return present ? "\"" + Escape(value) + "\"" : std::string("(none)");
}

std::string Plural(size_t count, const std::string& what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace

std::vector<std::string> RepairPlanLines(const TRepairPlan& plan) {
  std::vector<std::string> lines;
  for (const THeaderChange& change : plan.Report.HeaderChanges) {
    lines.push_back(std::to_string(change.DataSet) + "\tHEADER " + change.Field + "\t" + ExtentText(change.Old) + " -> " +
                    ExtentText(change.New));
  }
  for (const TDataSetChanges& dataSet : plan.Changes) {
    for (const TKeywordCopyChange& change : dataSet.Changes) {
      lines.push_back(std::to_string(dataSet.DataSet) + "\t" + Escape(change.Keyword) + "\t" +
                      ValueText(change.OldPresent, change.OldValue) + " -> " +
                      ValueText(change.NewPresent, change.NewValue));
    }
    if (dataSet.DroppedWithoutValue) {
      lines.push_back(std::to_string(dataSet.DataSet) + "\t" + Escape(*dataSet.DroppedWithoutValue) + "\t(no value) -> (none)");
    } else if (dataSet.Changes.empty()) {
      lines.push_back(std::to_string(dataSet.DataSet) + "\tTEXT\trewritten, every keyword as it was");
    }
  }
  for (const std::string& note : plan.Report.Notes) lines.push_back(note);
  for (const TUnmended& left : plan.Report.Unmended) {
    lines.push_back(std::to_string(left.Finding.DataSet) + "\tnot mended\t" +
                    std::string(SeverityName(left.Finding.Severity())) + "\t" +
                    std::string(FindingName(left.Finding.Kind)) + "\t" + Escape(left.Why));
  }
  if (!plan.ChangesAnything()) {
    lines.push_back("nothing repair can mend; left untouched");
    return lines;
  }
  for (size_t k = 0; k < plan.Before.size() && k < plan.After.size(); ++k) {
    lines.push_back(std::to_string(k) + "\tfingerprints\tDATA " + plan.Before[k].Data + " -> " + plan.After[k].Data +
                    ", layout " + plan.Before[k].Layout + " -> " + plan.After[k].Layout +
                    (plan.Before[k] == plan.After[k] ? " (equal)" : " (changed)"));
  }
  return lines;
}

std::string FindingsSummary(const TFileFindings& findings) {
  if (findings.Findings.empty()) return {};
  size_t serious = 0;
  size_t repairable = 0;
  std::vector<std::string> kinds;
  for (const TFinding& finding : findings.Findings) {
    if (finding.Repairable) ++repairable;
    if (finding.Severity() == TFindingSeverity::Warn) continue;
    ++serious;
    const std::string kind(FindingName(finding.Kind));
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  const size_t warnings = findings.Findings.size() - serious;
  std::string text;
  if (serious > 0) {
    text = Plural(serious, "finding") + " other readers refuse or misread (";
    for (size_t k = 0; k < kinds.size(); ++k) text += (k == 0 ? "" : ", ") + kinds[k];
    text += ")";
  }
  if (warnings > 0) text += (text.empty() ? "" : "; ") + Plural(warnings, "warning");
  text += "; " + (repairable == 0 ? std::string("repair can mend none") : "repair can mend " + std::to_string(repairable));
  return text;
}

bool TRepairPlan::ChangesAnything() const { return Error.empty() && (!Changes.empty() || !Report.HeaderChanges.empty()); }

TRepairReport MendSave(TSaveTransaction& save, const TRepairOptions& mends) {
  const TFileFindings findings = FindingsOf(*save.Stream().FileStream);
  return MendDataSets(DataSetsOf(save), findings.Findings, mends);
}

TRepairRun::TRepairRun(const std::vector<std::string>& paths, const std::vector<std::string>& relatives,
                       TApplySettings settings, TRepairOptions mends, const std::function<bool()>& stopRequested)
    : settings_(std::move(settings)), mends_(mends) {
  for (size_t k = 0; k < paths.size(); ++k) {
    if (stopRequested && stopRequested()) return;
    const std::string relative = k < relatives.size() ? relatives[k] : Utf8FromPath(PathFromUtf8(paths[k]).filename());
    plans_.push_back(PlanFile(paths[k], relative, mends_, *settings_.System));
  }
}

void TRepairRun::Check() {
  for (TRepairPlan& plan : plans_) {
    if (!plan.ChangesAnything()) continue;
    const TMessageScope messages;
    try {
      TSaveOptions options;
      options.System = settings_.System;
      options.KeepOriginal = settings_.OutFolder.empty();
      std::unique_ptr<TSaveTransaction> save;
      if (settings_.OutFolder.empty()) {
        save = std::make_unique<TSaveTransaction>(plan.Path, options);
      } else {
        save = std::make_unique<TSaveTransaction>(plan.Path, CopyPath(settings_.OutFolder, plan.Relative),
                                                  options);
      }
      if (!save->Opened()) {
        plan.Error = OpenFailureText(save->OpenOutcome() != TSaveOutcome::NotOpened, plan.Path, messages.Messages());
        continue;
      }
      MendSave(*save, mends_);
      save->Check();
    } catch (const std::exception& error) {
      plan.Error = error.what();
    }
  }
}

TRepairOutcome TRepairRun::Run(const TRunProgress& progress) {
  TRepairOutcome outcome;
  std::unique_ptr<TJournalWriter> journal;
  const bool anyToSave =
      std::any_of(plans_.begin(), plans_.end(), [](const TRepairPlan& plan) { return plan.ChangesAnything(); });
  if (settings_.OutFolder.empty() && anyToSave) {
    TRunJournal opened = OpenRunJournal(settings_, kRepairJournalVersion, progress);
    journal = std::move(opened.Writer);
    outcome.JournalPath = journal->Path();
    outcome.JournalNote = opened.Note;
  }
  std::vector<TSaveJob> jobs;
  for (const TRepairPlan& plan : plans_) {
    std::optional<TFileResult> settled;
    if (!plan.Error.empty()) settled = FailedResult(plan.Error);
    if (plan.Error.empty() && !plan.ChangesAnything()) settled = UnchangedResult();
    jobs.push_back({plan.Path, plan.Relative, std::move(settled), [this, &plan](TSaveTransaction& save) {
                      LeaveIfChangedSincePlanned(save, plan);
                      MendSave(save, mends_);
                    }});
  }
  TApplyOptions options;
  options.OutFolder = settings_.OutFolder;
  options.Journal = journal.get();
  options.KeepOriginal = true;
  options.StopRequested = progress.StopRequested;
  options.OnFile = progress.OnFile;
  options.System = settings_.System;
  outcome.Files = SaveFiles(jobs, options);
  outcome.Stopped = outcome.Files.size() < plans_.size() && progress.StopRequested && progress.StopRequested();
  for (size_t k = 0; k < outcome.Files.size(); ++k) {
    const TFileResult& result = outcome.Files[k];
    if (!result.IsSaved()) {
      outcome.After.emplace_back();
      continue;
    }
    outcome.After.push_back(FindingsAfter(result.WrittenTo.empty() ? plans_[k].Path : result.WrittenTo, *settings_.System));
  }
  return outcome;
}
