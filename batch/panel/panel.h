// The panel across many files: the names of dataset 0 of each file, read from its HEADER
// and TEXT only; the files grouped by their ordered short names; the differences between
// the groups by kind; and a suggested name for every spelling that differs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "batch/names/panelnames.h"
#include "batch/names/spellingkey.h"
#include "batch/names/suggestions.h"
#include "batch/panel/findfiles.h"

// Dataset 0's names, read without the events. Never throws: a file that cannot be opened,
// is no FCS file or is damaged comes back Failed with the reason, and the library's
// messages are kept with the file.
TPanelFile ReadPanelFile(const TFoundFile& file);

// Called after each file with the count done and the total; returning false stops the
// reading, and the panel then holds the files read so far.
using TPanelProgress = std::function<bool(size_t done, size_t total)>;

class TVocabulary;

// Reads every file and builds the panel from them.
TPanel ReadPanel(const std::vector<TFoundFile>& files, const TPanelProgress& progress = {});
TPanel ReadPanel(const std::vector<TFoundFile>& files, const TVocabulary& vocabulary,
                 const TPanelProgress& progress = {});

// Groups and differences of files read already; with a vocabulary, also the kinds of
// difference it tells apart, each with its fixes.
TPanel BuildPanel(std::vector<TPanelFile> files);
TPanel BuildPanel(std::vector<TPanelFile> files, const TVocabulary& vocabulary);
