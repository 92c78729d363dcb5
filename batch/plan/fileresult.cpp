#include "batch/plan/fileresult.h"

#include <algorithm>
#include <exception>

#include "fcs/os/utf8path.h"
#include "numeric/common.h"

TFileResult FailedResult(std::string message, std::vector<std::string> messages) {
  TFileResult result;
  result.Message = std::move(message);
  result.Messages = std::move(messages);
  return result;
}

TFileResult SkippedResult(TSkipReason reason, std::string message, std::vector<std::string> messages) {
  TFileResult result;
  result.Outcome = TFileOutcome::Skipped;
  result.Skip = reason;
  result.Message = std::move(message);
  result.Messages = std::move(messages);
  return result;
}

TFileResult UnchangedResult(std::vector<std::string> messages) {
  TFileResult result;
  result.Outcome = TFileOutcome::Unchanged;
  result.Messages = std::move(messages);
  return result;
}

TFileResult SavedResult(std::vector<std::string> messages) {
  TFileResult result;
  result.Outcome = TFileOutcome::Saved;
  result.Messages = std::move(messages);
  return result;
}

std::string OutcomeText(const TFileResult& result) {
  // A copy's path as every path is printed: escaped, with the system's own separator alone.
  const std::string saved =
      result.WrittenTo.empty()
          ? "Saved"
          : "Saved to " + Escape(Utf8FromPath(PathFromUtf8(result.WrittenTo).make_preferred()));
  switch (result.Outcome) {
    case TFileOutcome::Saved:
      return saved;
    case TFileOutcome::SavedNotDurable:
      // The library's words begin "Saved <path>, but cannot flush its folder...".
      return result.Message.empty() ? saved + ", not durable" : result.Message;
    case TFileOutcome::Unchanged:
      return "Unchanged";
    case TFileOutcome::Skipped:
      return "Skipped: " + result.Message;
    case TFileOutcome::Failed:
      break;
  }
  return "Error : " + result.Message;
}

bool AnySavedWithoutProvenance(const std::vector<TFileResult>& results) {
  return std::any_of(results.begin(), results.end(), [](const TFileResult& result) {
    return result.IsSaved() && result.Provenance == TProvenanceOutcome::OlderVersion;
  });
}

void TRunTally::Add(const TFileResult& result) {
  switch (result.Outcome) {
    case TFileOutcome::Saved: ++Saved; break;
    case TFileOutcome::SavedNotDurable: ++Saved; ++NotDurable; break;
    case TFileOutcome::Unchanged: ++Unchanged; break;
    case TFileOutcome::Skipped: ++Skipped; break;
    case TFileOutcome::Failed: ++Failed; break;
  }
}

std::string TRunTally::Summary(size_t total) const {
  std::string text = std::to_string(Saved) + " saved";
  if (NotDurable > 0) text += " (" + std::to_string(NotDurable) + " not durable)";
  text += ", " + std::to_string(Unchanged) + " unchanged, ";
  if (Skipped > 0) text += std::to_string(Skipped) + " skipped, ";
  text += std::to_string(Failed) + " failed";
  if (Done() < total) text += "; stopped after " + std::to_string(Done()) + " of " + std::to_string(total) + " files";
  return text;
}

TFileResult GuardedResult(const std::function<TFileResult()>& run,
                          const std::function<std::vector<std::string>()>& messages) {
  try {
    return run();
  } catch (const std::exception& error) {
    return FailedResult(error.what(), messages ? messages() : std::vector<std::string>{});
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
