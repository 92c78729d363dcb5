#include "fcs/save.h"

#include <filesystem>
#include <system_error>

#include "fcs/dataset.h"
#include "fcs/errors.h"
#include "fcs/file.h"
#include "fcs/fcstream.h"
#include "fcs/spillrefs.h"

std::string TempFileName(const std::string& path) { return path + ".tmp"; }

namespace {

// The file that path names: the target of a link, so that saving replaces the file the
// link points at instead of turning the link into a copy.
std::string ResolvedPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) throw EFCSError("Cannot save " + path + ": " + error.message());
  return resolved.string();
}

struct TWritten {
  TSaveOutcome Outcome = TSaveOutcome::Saved;
  std::string Target;  // the file to replace; its temporary file holds the new bytes
};

TWritten WriteTemporary(const std::string& path, const TNameEditor& editNames) {
  TFCStream stream(path);
  if (stream.Failed) return {stream.FileName.empty() ? TSaveOutcome::NotOpened : TSaveOutcome::NotFcs, {}};
  TDataSet& dataSet = *stream.DataSets[0];
  const TSpillReferences references(*dataSet.Text);
  editNames(dataSet);
  references.Follow(*dataSet.Text);
  TWritten written{TSaveOutcome::Saved, ResolvedPath(path)};
  stream.SaveAs(TempFileName(written.Target));
  return written;
}

}  // namespace

TSaveOutcome SaveWithNames(const std::string& path, const TNameEditor& editNames) {
  // The stream, and with it the source file, is closed before the replace.
  const TWritten written = WriteTemporary(path, editNames);
  if (written.Outcome != TSaveOutcome::Saved) return written.Outcome;
  const std::string tempFile = TempFileName(written.Target);
  try {
    ReplaceFile(tempFile, written.Target);
  } catch (...) {
    RemoveFileQuietly(tempFile);
    throw;
  }
  return TSaveOutcome::Saved;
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
