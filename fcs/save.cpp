#include "fcs/save.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "fcs/dataset.h"
#include "fcs/errors.h"
#include "fcs/file.h"
#include "fcs/fcstream.h"
#include "fcs/spillrefs.h"

std::string TempFileName(const std::string& path) { return path + ".tmp"; }

bool IsReadOnlyFile(const std::string& path) {
  std::error_code error;
  const auto permissions = std::filesystem::status(path, error).permissions();
  if (error) return false;
  constexpr auto kAnyWrite =
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write;
  return (permissions & kAnyWrite) == std::filesystem::perms::none || ::access(path.c_str(), W_OK) != 0;
}

namespace {

// Writes the renamed file path to destination; false when path turned out not to be an
// FCS file (outcome says which way it failed).
bool WriteRenamed(const std::string& path, const std::string& destination, const TNameEditor& editNames,
                  const TSaveOptions& options, TSaveOutcome& outcome) {
  TFCStream stream(path, 0, false, {}, options.Reporter);
  if (stream.Failed) {
    outcome = stream.FileName.empty() ? TSaveOutcome::NotOpened : TSaveOutcome::NotFcs;
    return false;
  }
  TDataSet& dataSet = *stream.DataSets[0];
  const TSpillReferences references(*dataSet.Text);
  editNames(dataSet);
  if (options.FollowSpillReferences) references.Follow(*dataSet.Text);
  if (options.BeforeWrite) options.BeforeWrite(dataSet);
  stream.SaveAs(destination);
  return true;
}

}  // namespace

TSaveOutcome SaveWithNames(const std::string& path, const TNameEditor& editNames, const TSaveOptions& options) {
  // The file that path names: the target of a link, so that saving replaces the file the
  // link points at instead of turning the link into a copy.
  std::error_code error;
  const std::string target = std::filesystem::canonical(path, error).string();
  if (error) return TSaveOutcome::NotOpened;
  const TFileLock lock(target);
  if (!options.ReplaceReadOnly && IsReadOnlyFile(target)) {
    throw EFCSError("Cannot save " + path + ": it is read-only");
  }
  TSaveOutcome outcome = TSaveOutcome::Saved;
  // The stream, and with it the source file, is closed before the replace.
  if (!WriteRenamed(path, TempFileName(target), editNames, options, outcome)) return outcome;
  const std::string tempFile = TempFileName(target);
  try {
    if (options.BeforeReplace) options.BeforeReplace();
    ReplaceFile(tempFile, target);
  } catch (const EFCSNotDurable&) {
    // The temporary file is the source now; its name may already be someone else's.
    throw;
  } catch (...) {
    RemoveFileQuietly(tempFile);
    throw;
  }
  return TSaveOutcome::Saved;
}

TSaveOutcome SaveCopyWithNames(const std::string& source, const std::string& destination,
                               const TNameEditor& editNames, const TSaveOptions& options) {
  TSaveOutcome outcome = TSaveOutcome::Saved;
  WriteRenamed(source, destination, editNames, options, outcome);
  return outcome;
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
