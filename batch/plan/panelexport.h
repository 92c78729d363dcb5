// The harmonised panel written for analysis tools: one row per channel, as the panel tables
// that R packages read before they run.
//   catalyst      fcs_colname,antigen,marker_class: CATALYST and cyCombine. antigen is the
//                 marker the name model finds in the long name, else the long name, else the
//                 short name; marker_class is "none" for a channel the vocabulary lists as
//                 measuring no marker (scatter, time, event length, DNA, beads), else "type",
//                 which the user may change to "state".
//   cytoexplorer  channel,marker: CytoExploreR. marker is the long name; its cell is empty
//                 for a channel without one.
// Names are written byte for byte (the tools match fcs_colname and channel with the files'
// $PnN), in CSV without a byte order mark, which the R readers would take into the first
// column's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/panel/panel.h"
#include "batch/plan/plan.h"

class TVocabulary;

enum class TPanelExportFormat { Catalyst, CytoExploreR };

// The format named "catalyst" or "cytoexplorer" (ASCII case ignored); nullopt for another name.
std::optional<TPanelExportFormat> PanelExportFormat(std::string_view name);

// The panel with every file named as its plan would save it (plans: one per panel file, as
// PlanNames and TPanelTable::Plans make them), its groups and differences found again with
// vocabulary. Throws EBatchError("<path>: <reason>") for a file that was read but whose plan
// is refused: the names it would have cannot be told.
TPanel HarmonisedPanel(const TPanel& panel, const std::vector<TFilePlan>& plans, const TVocabulary& vocabulary);

// One channel of the export.
struct TExportChannel {
  std::string ShortName;
  std::string LongName;  // the one most files holding the channel use (the first seen on a tie)
  std::string Antigen;
  std::string MarkerClass;  // "none" or "type"

  bool operator==(const TExportChannel&) const = default;
};

// The channels of panel by short name: the first group's in order, then those of the other
// files in the order first seen.
std::vector<TExportChannel> ExportChannels(const TPanel& panel, const TVocabulary& vocabulary);

// The CSV text of channels in format: a header row, then one row per channel.
std::string PanelExportCsv(TPanelExportFormat format, const std::vector<TExportChannel>& channels);

// The differences of panel that a rename can fix (every kind but Layout), one line each,
// e.g. `spelling of short names: "HLA-DR" / "HLADR"`: what an export names when it refuses.
std::vector<std::string> RenameFixableDifferences(const TPanel& panel);
