#include "batch/apply.h"

#include <algorithm>
#include <filesystem>

#include "batch/errors.h"
#include "batch/messages.h"
#include "fcs/dataset.h"
#include "fcs/errors.h"
#include "fcs/savetransaction.h"

namespace fs = std::filesystem;

namespace {

// Every file an apply writes is fingerprinted: the journal names each file by its events.
TSaveOptions Fingerprinted(const TProvenanceOptions& provenance) {
  TSaveOptions options;
  options.Fingerprint = true;
  options.Provenance = provenance;
  return options;
}

// The journal could not take a file's rows: the run stops before that file changes.
class EJournalStops : public EBatchError {
public:
  using EBatchError::EBatchError;
};

TFileResult Opened(const TSaveTransaction& save, const std::string& path, const std::vector<std::string>& messages) {
  TFileResult result;
  result.Message = OpenFailureText(save.OpenOutcome() != TSaveOutcome::NotOpened, path, messages);
  return result;
}

TFileResult SaveInPlace(const TFilePlan& plan, const TApplyOptions& options, const std::vector<std::string>& messages) {
  TJournalWriter* journal = options.Journal;
  TSaveTransaction save(plan.Path, Fingerprinted(options.Provenance));
  if (!save.Opened()) return Opened(save, plan.Path, messages);
  EditNames(save.DataSet(), plan);
  save.Write();
  if (journal) {
    TJournalEntry entry{save.Target(), save.Fingerprints(), {}, 0};
    for (const TKeywordCopyChange& change : save.Changes()) entry.Changes.push_back(JournalChange(change));
    try {
      journal->Write(entry);
      save.Commit(&journal->File());
    } catch (const EBatchError& error) {
      throw EJournalStops(error.what());
    } catch (const EFlushAlongsideFailed& error) {
      throw EJournalStops(std::string("Cannot flush the journal: ") + error.what() + "; the run stops before " +
                          plan.Path + " is changed");
    }
  } else {
    save.Commit();
  }
  return {TFileOutcome::Saved, {}, {}, save.Fingerprints(), {}, save.Provenance()};
}

TFileResult SaveCopy(const TFilePlan& plan, const TApplyOptions& options, const std::vector<std::string>& messages) {
  const fs::path destination = fs::path(options.OutFolder) / plan.Relative;
  fs::create_directories(destination.parent_path());
  TSaveTransaction save(plan.Path, destination.string(), Fingerprinted(options.Provenance));
  if (!save.Opened()) return Opened(save, plan.Path, messages);
  EditNames(save.DataSet(), plan);
  save.Write();
  save.Commit();
  return {TFileOutcome::Saved, {}, {}, save.Fingerprints(), destination.string(), save.Provenance()};
}

TFileResult ApplyOne(const TFilePlan& plan, const TApplyOptions& options, bool& stopRun) {
  TFileResult result;
  if (!plan.Error.empty()) {
    result.Message = plan.Error;
    return result;
  }
  if (plan.Changes.empty()) {
    result.Outcome = TFileOutcome::Unchanged;
    return result;
  }
  if (!plan.TimeChange.empty() && !options.RenameTime) {
    // The user's choice, not a fault of the file.
    result.Outcome = TFileOutcome::Skipped;
    result.Message = "not saved without its own confirmation: " + plan.TimeChange;
    return result;
  }
  try {
    return GuardedResult([&]() -> TFileResult {
      const TMessageScope messages;
      TFileResult saved = options.OutFolder.empty() ? SaveInPlace(plan, options, messages.Messages())
                                                    : SaveCopy(plan, options, messages.Messages());
      saved.Messages = messages.Messages();
      return saved;
    });
  } catch (const EJournalStops& error) {
    stopRun = true;
    result.Message = error.what();
    return result;
  }
}

}  // namespace

TFileResult GuardedResult(const std::function<TFileResult()>& run) {
  try {
    return run();
  } catch (const EJournalStops&) {
    throw;
  } catch (const std::exception& error) {
    TFileResult result;
    result.Message = error.what();
    return result;
  }
}

std::vector<TFileResult> EachFile(size_t count, const std::function<bool()>& stopRequested,
                                  const std::function<void(size_t, const TFileResult&)>& onFile,
                                  const std::function<TFileResult(size_t index, bool& stopRun)>& handleOne) {
  std::vector<TFileResult> results;
  for (size_t i = 0; i < count; ++i) {
    if (stopRequested && stopRequested()) break;
    bool stopRun = false;
    results.push_back(handleOne(i, stopRun));
    if (onFile) onFile(i, results.back());
    if (stopRun) break;
  }
  return results;
}

std::vector<TFileResult> ApplyPlan(const std::vector<TFilePlan>& plans, const TApplyOptions& options) {
  return EachFile(plans.size(), options.StopRequested, options.OnFile,
                  [&](size_t index, bool& stopRun) { return ApplyOne(plans[index], options, stopRun); });
}

void TRunTally::Add(const TFileResult& result) {
  switch (result.Outcome) {
    case TFileOutcome::Saved: ++Saved; break;
    case TFileOutcome::Unchanged: ++Unchanged; break;
    case TFileOutcome::Skipped: ++Skipped; break;
    case TFileOutcome::Failed: ++Failed; break;
  }
}

std::string TRunTally::Summary(size_t total) const {
  std::string text = std::to_string(Saved) + " saved, " + std::to_string(Unchanged) + " unchanged, ";
  if (Skipped > 0) text += std::to_string(Skipped) + " skipped, ";
  text += std::to_string(Failed) + " failed";
  const size_t done = Saved + Unchanged + Skipped + Failed;
  if (done < total) text += "; stopped after " + std::to_string(done) + " of " + std::to_string(total) + " files";
  return text;
}

bool AnySavedWithoutProvenance(const std::vector<TFileResult>& results) {
  return std::any_of(results.begin(), results.end(), [](const TFileResult& result) {
    return result.Outcome == TFileOutcome::Saved && result.Provenance == TProvenanceOutcome::OlderVersion;
  });
}

std::string OutcomeText(const TFileResult& result) {
  switch (result.Outcome) {
    case TFileOutcome::Saved:
      return result.WrittenTo.empty() ? "Saved" : "Saved to " + result.WrittenTo;
    case TFileOutcome::Unchanged:
      return "Unchanged";
    case TFileOutcome::Skipped:
      return "Skipped: " + result.Message;
    case TFileOutcome::Failed:
      break;
  }
  return "Error : " + result.Message;
}
