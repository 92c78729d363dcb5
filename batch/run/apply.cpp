#include "batch/run/apply.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "batch/panel/findfiles.h"
#include "batch/panel/reading.h"
#include "batch/text/errors.h"
#include "fcs/base/errors.h"
#include "fcs/model/dataset.h"
#include "fcs/os/helperthread.h"
#include "fcs/os/utf8path.h"
#include "fcs/save/savetransaction.h"

namespace fs = std::filesystem;

namespace {

// Every file an apply writes is fingerprinted: the journal names each file by its events.
TSaveOptions Fingerprinted(const TApplyOptions& apply) {
  TSaveOptions options;
  options.Fingerprint = true;
  options.Provenance = apply.Provenance;
  options.KeepOriginal = apply.KeepOriginal;
  options.System = apply.System;
  return options;
}

TFileResult Opened(const TSaveTransaction& save, const std::string& path, const std::vector<std::string>& messages) {
  return FailedResult(OpenFailureText(save.OpenOutcome() != TSaveOutcome::NotOpened, path, messages), messages);
}

// The result of a file whose commit ended: saved, or saved but not durable when only its
// folder's flush failed (the new file is in place then).
TFileResult Committed(const TSaveTransaction& save, const std::exception_ptr& notDurable) {
  TFileResult result;
  result.Outcome = TFileOutcome::Saved;
  if (notDurable) {
    result.Outcome = TFileOutcome::SavedNotDurable;
    try {
      std::rethrow_exception(notDurable);
    } catch (const std::exception& error) {
      result.Message = error.what();
    }
  }
  if (!save.LeftBehind().empty()) result.Messages.push_back(LeftBehindText(save.LeftBehind()));
  result.Fingerprints = save.Fingerprints();
  result.Provenance = save.Provenance();
  return result;
}

// Commit, with the one failure after which the file is in place given back instead of
// thrown.
std::exception_ptr CommitKeepingNotDurable(TSaveTransaction& save, TFile* flushAlongside = nullptr) {
  try {
    save.Commit(flushAlongside);
  } catch (const EFCSNotDurable&) {
    return std::current_exception();
  }
  return nullptr;
}

TFileResult SaveCopy(const TSaveJob& job, const TApplyOptions& options, const std::vector<std::string>& messages) {
  const fs::path destination = PathFromUtf8(CopyPath(options.OutFolder, job.Relative));
  const std::string folder = Utf8FromPath(destination.parent_path());
  if (const std::error_code error = options.System->MakeFolders(folder)) {
    throw EBatchError(SystemMessage("Cannot create the folder", folder, error));
  }
  TSaveTransaction save(job.Path, Utf8FromPath(destination), Fingerprinted(options));
  if (!save.Opened()) return Opened(save, job.Path, messages);
  job.Edit(save);
  save.Write();
  TFileResult result = Committed(save, CommitKeepingNotDurable(save));
  result.WrittenTo = Utf8FromPath(destination);
  return result;
}

// The outcome of a plan that needs no save: refused, nothing to change, or a time-channel
// rename the user has not confirmed. Empty when the file is to be saved.
std::optional<TFileResult> WithoutSave(const TFilePlan& plan, const TApplyOptions& options) {
  if (!plan.Error.empty()) return FailedResult(plan.Error);
  if (!plan.HasChanges()) return UnchangedResult();
  if (!plan.TimeChange.empty() && !options.RenameTime) {
    // The user's choice, not a fault of the file.
    return SkippedResult(TSkipReason::NotConfirmed, "not saved without its own confirmation: " + plan.TimeChange);
  }
  return std::nullopt;
}

TFileResult CopyOne(const TSaveJob& job, const TApplyOptions& options) {
  if (job.Settled) return *job.Settled;
  const TMessageScope messages;
  return GuardedResult(
      [&]() -> TFileResult {
        TFileResult saved = SaveCopy(job, options, messages.Messages());
        saved.Messages.insert(saved.Messages.begin(), messages.Messages().begin(), messages.Messages().end());
        return saved;
      },
      [&] { return messages.Messages(); });
}

// The saves of a run in place overlap by one file: while one file's commit (its flushes,
// the replace, its folder's flush) runs on a helper, the next file is opened, edited and
// written to its temporary name. A file is journalled only once the one before stands in
// place, so the journal holds the same rows in the same order as saving one file at a time;
// a run that stops leaves the file it had written unjournalled and removes its temporary
// file.
class TInPlaceRun {
public:
  TInPlaceRun(const std::vector<TSaveJob>& jobs, const TApplyOptions& options) : plans_(jobs), options_(options) {}

  std::vector<TFileResult> Run() {
    for (size_t i = 0; i < plans_.size(); ++i) {
      std::unique_ptr<TWritten> written;
      std::optional<TFileResult> result = plans_[i].Settled;
      bool noSpace = false;
      if (!result) result = Write(plans_[i], written, noSpace);
      if (noSpace) {
        // The disk filled while the file before still held its old blocks (its commit, or
        // the close that frees them, going on beside this write): once those are free, the
        // file is written again, as a run one file at a time would have written it, so the
        // run never needs more space than that.
        if (!FinishCommit()) return results_;
        FinishBackgroundCloses();
        result = Write(plans_[i], written, noSpace);
      }
      if (!FinishCommit()) return results_;
      // Asked once per file, once the file before is reported, as a run one file at a time
      // asks; a stop leaves this file as it was, its temporary file removed.
      if (StopRequested()) return results_;
      if (!written) {
        Report(i, std::move(*result));
        continue;
      }
      if (!StartCommit(i, std::move(written))) return results_;
    }
    FinishCommit();
    return results_;
  }

private:
  // A file written to its temporary name: not yet journalled, not yet in place.
  struct TWritten {
    std::unique_ptr<TSaveTransaction> Save;
    std::vector<std::string> Messages;
  };

  struct TCommitting {
    explicit TCommitting(const TSystem& system) : Helper(system) {}
    size_t Index = 0;
    TWritten Written;
    std::exception_ptr Failure;     // the file was not replaced
    std::exception_ptr NotDurable;  // the file was replaced; its folder's flush failed
    THelperThread Helper;  // last: it is done with the members above before they go
  };

  bool StopRequested() const { return options_.StopRequested && options_.StopRequested(); }

  void Report(size_t index, TFileResult result) {
    results_.push_back(std::move(result));
    if (options_.OnFile) options_.OnFile(index, results_.back());
  }

  // Opens, edits and writes the file; its result when that fails or there is nothing to
  // save, else an empty result and written set. noSpace tells a failure for want of space.
  std::optional<TFileResult> Write(const TSaveJob& plan, std::unique_ptr<TWritten>& written, bool& noSpace) {
    noSpace = false;
    const TMessageScope messages;
    TFileResult result = GuardedResult(
        [&]() -> TFileResult {
          auto save = std::make_unique<TSaveTransaction>(plan.Path, Fingerprinted(options_));
          if (!save->Opened()) return Opened(*save, plan.Path, messages.Messages());
          plan.Edit(*save);
          try {
            save->Write();
          } catch (const EFCSNoSpace&) {
            // Written again once space is freed; not when its temporary file could not be
            // removed: that write could not create it, and this failure names it.
            noSpace = !SomethingStandsAt(TempFileName(save->Target()), *options_.System);
            throw;
          }
          written = std::make_unique<TWritten>(TWritten{std::move(save), messages.Messages()});
          return {};
        },
        [&] { return messages.Messages(); });
    if (written) return std::nullopt;
    return result;
  }

  // Journals the file and starts its commit. False when the journal could not take its
  // rows: the file is reported failed, unchanged, and the run stops.
  bool StartCommit(size_t index, std::unique_ptr<TWritten> written) {
    TSaveTransaction& save = *written->Save;
    if (options_.Journal) {
      try {
        TJournalEntry entry{save.Target(), save.Fingerprints(), {}, 0, std::nullopt};
        if (options_.KeepOriginal) entry.Restore = save.Restoration();
        if (JournalKeepsKeywords(options_.Journal->Version())) {
          for (const TKeywordCopyChange& change : save.Changes()) entry.Changes.push_back(JournalChange(change));
        }
        options_.Journal->Write(entry);
      } catch (const std::exception& error) {
        Report(index, FailedResult(error.what() + save.Abandon(), written->Messages));
        return false;
      }
    }
    committing_ = std::make_unique<TCommitting>(*options_.System);
    committing_->Index = index;
    committing_->Written = std::move(*written);
    TCommitting* committing = committing_.get();
    TFile* journal = options_.Journal ? &options_.Journal->File() : nullptr;
    committing->Helper.Start([committing, journal] {
      try {
        committing->NotDurable = CommitKeepingNotDurable(*committing->Written.Save, journal);
      } catch (...) {
        committing->Failure = std::current_exception();
      }
    });
    return true;
  }

  // Waits for the file being committed, if any, and reports it. False when the run must
  // stop: its journal could not be flushed, so no later file may change.
  bool FinishCommit() {
    if (!committing_) return true;
    committing_->Helper.Wait();
    const std::unique_ptr<TCommitting> done = std::move(committing_);
    const TSaveTransaction& save = *done->Written.Save;
    TFileResult result;
    bool goOn = true;
    if (!done->Failure) {
      result = Committed(save, done->NotDurable);
    } else {
      try {
        std::rethrow_exception(done->Failure);
      } catch (const EFlushAlongsideFailed& error) {
        goOn = false;
        result = FailedResult(std::string("Cannot flush the journal: ") + error.what() + "; the run stops before " +
                              plans_[done->Index].Path + " is changed");
      } catch (const EFCSChangedMeanwhile& error) {
        // Another file stands at the path, or the file was written to, since it was read:
        // that file is left as it is. Its journal rows name the events it no longer has,
        // so an undo passes it over.
        result = SkippedResult(TSkipReason::ChangedSince, error.what());
      } catch (const std::exception& error) {
        result = FailedResult(error.what());
      }
    }
    result.Messages.insert(result.Messages.begin(), done->Written.Messages.begin(), done->Written.Messages.end());
    Report(done->Index, std::move(result));
    return goOn;
  }

  const std::vector<TSaveJob>& plans_;
  const TApplyOptions& options_;
  std::vector<TFileResult> results_;
  std::unique_ptr<TCommitting> committing_;
};

}  // namespace

std::vector<TFileResult> SaveFiles(const std::vector<TSaveJob>& jobs, const TApplyOptions& options) {
  if (options.OutFolder.empty()) return TInPlaceRun(jobs, options).Run();
  return EachFile(jobs.size(), options.StopRequested, options.OnFile,
                  [&](size_t index, bool&) { return CopyOne(jobs[index], options); });
}

std::vector<TFileResult> ApplyPlan(const std::vector<TFilePlan>& plans, const TApplyOptions& options) {
  std::vector<TSaveJob> jobs;
  jobs.reserve(plans.size());
  for (const TFilePlan& plan : plans) {
    jobs.push_back({plan.Path, plan.Relative, WithoutSave(plan, options),
                    [&plan](TSaveTransaction& save) { EditFile(save.DataSet(), plan); }});
  }
  return SaveFiles(jobs, options);
}
