#include "batch/plan/panelexport.h"

#include <map>
#include <set>

#include "batch/names/channelname.h"
#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "batch/names/vocabulary.h"
#include "numeric/common.h"

namespace {

struct TChannelUse {
  std::string ShortName;
  std::vector<std::string> LongNames;  // first seen first
  std::map<std::string, size_t> Files;  // long name -> files using it
};

std::string Antigen(const std::string& shortName, const std::string& longName, const TVocabulary& vocabulary) {
  if (longName.empty()) return shortName;
  const TChannelName parsed = ParseChannelName(longName, vocabulary);
  return parsed.Marker.empty() ? longName : parsed.Marker;
}

bool MeasuresNoMarker(const TExportChannel& channel, const TVocabulary& vocabulary) {
  return vocabulary.IsNonMarker(channel.Antigen) || vocabulary.IsNonMarker(channel.ShortName) ||
         vocabulary.IsNonMarker(ParseChannelName(channel.ShortName, vocabulary).Marker);
}


std::string NameList(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " / ") + Quoted(name);
  return text;
}

}  // namespace

std::optional<TPanelExportFormat> PanelExportFormat(std::string_view name) {
  const std::string upper = UpperCase(name);
  if (upper == "CATALYST") return TPanelExportFormat::Catalyst;
  if (upper == "CYTOEXPLORER") return TPanelExportFormat::CytoExploreR;
  return std::nullopt;
}

TPanel HarmonisedPanel(const TPanel& panel, const std::vector<TFilePlan>& plans, const TVocabulary& vocabulary) {
  std::vector<TPanelFile> files = panel.Files;
  for (size_t f = 0; f < files.size() && f < plans.size(); ++f) {
    TPanelFile& file = files[f];
    if (file.Failed()) continue;
    if (!plans[f].Error.empty()) throw EBatchError(file.Path + ": " + plans[f].Error);
    for (const TNameChange& change : plans[f].Changes) {
      const auto parIndex = static_cast<size_t>(change.ParNumber - 1);
      if (change.ParNumber >= 1 && parIndex < file.Parameters.size()) file.Parameters[parIndex] = change.New;
    }
  }
  return BuildPanel(std::move(files), vocabulary);
}

std::vector<TExportChannel> ExportChannels(const TPanel& panel, const TVocabulary& vocabulary) {
  std::vector<TChannelUse> uses;
  std::map<std::string, size_t> useOf;
  const auto add = [&](const std::string& shortName) -> TChannelUse& {
    const auto [hit, added] = useOf.try_emplace(shortName, uses.size());
    if (added) uses.push_back({shortName, {}, {}});
    return uses[hit->second];
  };
  if (!panel.Groups.empty()) {
    for (const std::string& shortName : panel.Groups.front().ShortNames) add(shortName);
  }
  for (const TPanelFile& file : panel.Files) {
    if (file.Failed()) continue;
    // A file naming one channel twice counts once for it, with its first long name.
    std::set<std::string> seen;
    for (const TPanelParameter& par : file.Parameters) {
      if (!seen.insert(par.ShortName).second) continue;
      TChannelUse& use = add(par.ShortName);
      if (use.Files[par.LongName]++ == 0) use.LongNames.push_back(par.LongName);
    }
  }
  std::vector<TExportChannel> channels;
  for (const TChannelUse& use : uses) {
    TExportChannel channel;
    channel.ShortName = use.ShortName;
    size_t most = 0;
    for (const std::string& longName : use.LongNames) {
      if (use.Files.at(longName) > most) {
        most = use.Files.at(longName);
        channel.LongName = longName;
      }
    }
    channel.Antigen = Antigen(channel.ShortName, channel.LongName, vocabulary);
    channel.MarkerClass = MeasuresNoMarker(channel, vocabulary) ? "none" : "type";
    channels.push_back(std::move(channel));
  }
  return channels;
}

std::string PanelExportCsv(TPanelExportFormat format, const std::vector<TExportChannel>& channels) {
  std::string text;
  if (format == TPanelExportFormat::Catalyst) {
    text = CsvLine({"fcs_colname", "antigen", "marker_class"});
    for (const TExportChannel& channel : channels) {
      text += CsvLine({channel.ShortName, channel.Antigen, channel.MarkerClass});
    }
  } else {
    text = CsvLine({"channel", "marker"});
    for (const TExportChannel& channel : channels) text += CsvLine({channel.ShortName, channel.LongName});
  }
  return text;
}

std::vector<std::string> RenameFixableDifferences(const TPanel& panel) {
  std::vector<std::string> lines;
  for (const TDifference& difference : panel.Differences) {
    const std::string names = NameList(difference.Names);
    const std::string field = difference.Field == TNameField::Short ? "short names" : "long names";
    switch (difference.Kind) {
      case TDifferenceKind::Layout: continue;
      case TDifferenceKind::Spelling: lines.push_back("spelling of " + field + ": " + names); break;
      case TDifferenceKind::Label:
        lines.push_back("label: short name " + Quoted(difference.ShortName) + " has the long names " + names);
        break;
      case TDifferenceKind::ShortName:
        lines.push_back("short name: long name " + Quoted(difference.LongName) + " has the short names " + names);
        break;
      case TDifferenceKind::Synonym:
      case TDifferenceKind::MissingLabel:
        lines.push_back(std::string(difference.Kind == TDifferenceKind::Synonym ? "synonym: " : "missing label: ") +
                        Quoted(difference.ShortName) + " is labelled " + names);
        break;
      case TDifferenceKind::ReporterSpelling:
        lines.push_back("reporter spelling of " +
                        (difference.ShortName.empty() ? field : "the labels of " + Quoted(difference.ShortName)) + ": " +
                        names);
        break;
      case TDifferenceKind::Pattern: lines.push_back("pattern: " + difference.Detail); break;
    }
  }
  return lines;
}
