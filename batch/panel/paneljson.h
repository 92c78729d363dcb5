// The panel as data for scripts and pipelines: one JSON document (batch/text/json.h says how
// names that are not UTF-8 are carried), with its own format name and version so that a
// reader can refuse a shape it does not know.
#pragma once

#include <cstdint>
#include <string>

#include "batch/panel/panel.h"

// The version of the document's shape; a reader written for one version reads every
// document of that version. Fields may be added within a version, never removed or changed.
inline constexpr uint64_t kPanelJsonVersion = 1;

// The whole panel: the vocabulary files, the groups, every file (read or not) with its
// channels, and every difference with its names, files, suggestion, fixes and reasons.
// Files and groups are referred to by their index in "files" and "groups", from 0.
std::string PanelJson(const TPanel& panel);

// The name of a kind of difference in the document: "spelling", "label", "short_name",
// "layout", "synonym", "reporter_spelling", "missing_label" or "pattern".
const char* DifferenceKindName(TDifferenceKind kind);
