// The one rule that turns the panel's suggestions into the names each file gets: the
// mapping `tolvink-cli panel -o` writes and the names the panel window fills in both come
// from it, so a user sees the same names whichever way the panel is harmonised.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "batch/panel/panel.h"

// A parameter's names after a save that keeps every suggestion the rule lets stand, and
// why each name that changes is suggested.
struct TSuggestedNames {
  TPanelParameter Names;
  std::string ShortReason;  // "" where Names.ShortName is the file's own
  std::string LongReason;   // "" where Names.LongName is the file's own

  bool operator==(const TSuggestedNames&) const = default;
};

// One entry per parameter of panel file fileIndex (none for a file that failed), from
// suggestions, which must have been made from panel. A file keeps its own short names where
// a suggestion would give a short name the file already uses (ignoring case, as readers
// match them) or would change its time channel (TFilePlan::TimeChange, which counts any
// rename to or from "Time"): the suggestions of one file are taken back one by one until
// its plan is neither refused nor needs the time channel's own confirmation, and where no
// such set of short names is left the file keeps all its names.
std::vector<TSuggestedNames> SuggestedFileNames(const TPanel& panel, const TSuggestions& suggestions,
                                                size_t fileIndex);

// The reasons of names as one line of a mapping's reason column: the short name's, then
// the long name's, joined by "; ".
std::string ReasonText(const TSuggestedNames& names);
