// tolvink-cli rename: the window's save, with the grid replaced by the current names of
// dataset 0 overlaid with the ones given on the command line.
#include <charconv>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "batch/plan/plan.h"
#include "cli/cli.h"
#include "fcs/fcs.h"

namespace {

// Parameter number (from 1) -> name; a later option for the same number wins.
using TNameOptions = std::map<int32_t, std::string>;

TNameOptions ParseNameOptions(const TCommandLine& commandLine, const std::string& option) {
  TNameOptions names;
  for (const std::string& text : commandLine.AllOptions(option)) {
    const size_t equals = text.find('=');
    int32_t parNumber = 0;
    const auto result = std::from_chars(text.data(), text.data() + std::min(equals, text.size()), parNumber);
    if (equals == std::string::npos || equals == 0 || result.ec != std::errc() || result.ptr != text.data() + equals) {
      throw EUsageError(option + " takes N=NAME, not \"" + text + "\"");
    }
    names[parNumber] = text.substr(equals + 1);
  }
  return names;
}

void RequireParameters(const TNameOptions& names, const std::string& option, int32_t parCount) {
  for (const auto& [parNumber, name] : names) {
    if (parNumber < 1 || parNumber > parCount) {
      throw EUsageError(option + " " + std::to_string(parNumber) + "=...: N must be a parameter number from 1 to " +
                        std::to_string(parCount));
    }
  }
}

// A rename that changes the time channel changes the decoded events, so it is saved only
// when asked for, as `apply` saves one: refused inside the save, nothing is written.
void RequireTimeConfirmation(const TDataSet& dataSet, const std::vector<TNameRow>& rows, const std::string& path) {
  std::vector<TNameRow> names;
  for (int32_t i = 0; i < dataSet.ParCount(); ++i) names.push_back({dataSet.GetParShortName(i), dataSet.GetParLongName(i)});
  const std::string why = RenameTimeChange(dataSet.Text ? dataSet.Text->DataType : '\0', names, rows);
  if (why.empty()) return;
  throw std::runtime_error("Cannot save " + path + ": " + Escape(why) +
                           "; nothing was written (--rename-time saves it all the same)");
}

}  // namespace

TProvenanceOptions ProvenanceOptions(const TCommandLine& commandLine) {
  TProvenanceOptions provenance;
  provenance.Record = commandLine.Option("--provenance").has_value();
  const std::optional<std::string> modifier = commandLine.Option("--modifier");
  if (modifier && !provenance.Record) {
    throw EUsageError("--modifier names who modified the files for --provenance, which is not given");
  }
  provenance.Modifier = modifier.value_or("");
  return provenance;
}

void SayOlderVersionsGotNoProvenance() { std::fprintf(stderr, "%s\n", OlderVersionText().c_str()); }

int RunRename(const TCommandLine& commandLine) {
  const std::string& path = commandLine.FileArgument();
  const TNameOptions shortNames = ParseNameOptions(commandLine, "--short");
  const TNameOptions longNames = ParseNameOptions(commandLine, "--long");
  const bool renameTime = commandLine.Option("--rename-time").has_value();
  TSaveOptions options;
  options.ReplaceReadOnly = commandLine.Option("--force").has_value();
  options.Fingerprint = true;
  options.Provenance = ProvenanceOptions(commandLine);
  options.System = commandLine.Settings.System;
  // Said here, before the library's own refusal, so that the user learns the way round it.
  if (!options.ReplaceReadOnly && IsReadOnlyFile(path)) {
    throw std::runtime_error("Cannot save " + path + ": it is read-only (--force saves it all the same; it stays "
                             "read-only)");
  }
  const TSaveResult saved = SaveNames(path, [&](TDataSet& dataSet) {
    const int32_t parCount = dataSet.ParCount();
    RequireParameters(shortNames, "--short", parCount);
    RequireParameters(longNames, "--long", parCount);
    std::vector<TNameRow> rows;
    for (int32_t i = 0; i < parCount; ++i) {
      const auto shortName = shortNames.find(i + 1);
      const auto longName = longNames.find(i + 1);
      rows.push_back({shortName != shortNames.end() ? shortName->second : dataSet.GetParShortName(i),
                      longName != longNames.end() ? longName->second : dataSet.GetParLongName(i)});
    }
    if (!renameTime) RequireTimeConfirmation(dataSet, rows, path);
    ApplyNames(dataSet, rows);
  }, options);
  if (saved.Outcome == TSaveOutcome::NotOpened) throw EStreamFailed("Error : Cannot open " + path);
  if (saved.Outcome == TSaveOutcome::NotFcs) throw EStreamFailed("");
  WriteLine("Saved");
  if (saved.Provenance == TProvenanceOutcome::OlderVersion) SayOlderVersionsGotNoProvenance();
  return 0;
}
