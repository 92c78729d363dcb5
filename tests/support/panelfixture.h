// A panel of five readable files and one that failed, with one difference of each kind,
// built in memory for the tests of the panel table and of the window's model over it.
#pragma once

#include <string>
#include <vector>

#include "batch/panel/panel.h"
#include "batch/plan/paneltable.h"

namespace testsupport {

// A file as the panel reads it: Path is folder + relative.
TPanelFile PanelFile(const std::string& folder, const std::string& relative, std::vector<TPanelParameter> names);

// Files a, b, c, d, e, run2/f under folder ("" or ending in '/'); e could not be read.
// a and b are the largest group. c spells a short name otherwise (fitc-a) and labels PE-A
// otherwise; d spells a long name otherwise (cd3) and calls CD4 "CD4a"; f has one
// channel more (Time).
TPanel FivePanel(const std::string& folder = "");

// The file columns of a TPanelTable over FivePanel (e, unreadable, has none).
enum TFivePanelColumn : size_t { kA, kB, kC, kD, kF };

// The table's row of this channel; a test failure, and row 0, when it has none.
size_t RowOf(const TPanelTable& table, const std::string& channel);

}  // namespace testsupport
