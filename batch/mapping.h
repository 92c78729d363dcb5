// Mapping files: the new names to give, as a CSV file a spreadsheet can open and save.
//
// Two forms, told apart by their header row (column order is free, letter case ignored):
//   per file  file,index,short,long,new_short,new_long  one row per file and parameter, as
//             the panel writes it; index counts from 1; short and long are the names the
//             panel saw, checked before anything is written; file is the path as given to
//             the panel, or relative to the mapping's folder.
//   rules     short,long,new_short,new_long  renames every parameter of every file whose
//             short name is short (and whose long name is long, when that cell is not empty).
// An empty new_short or new_long cell keeps that name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch/csv.h"
#include "batch/panel.h"

enum class TMappingForm { PerFile, Rules };

struct TMappingRow {
  int64_t LineNumber = 0;
  std::string File;        // per file only
  int32_t ParNumber = 0;   // per file only; from 1
  std::string ShortName;   // per file: the name seen; rules: the name to match
  std::string LongName;
  std::string NewShortName;  // "" keeps the name
  std::string NewLongName;
};

struct TMapping {
  TMappingForm Form = TMappingForm::PerFile;
  std::string Folder;  // the mapping's folder: relative file cells are looked up there too
  std::vector<TMappingRow> Rows;
};

// Reads the rows of a mapping. Throws EBatchError("<path> line N: ...") for malformed CSV,
// a header that is neither form (an unknown or missing column), a row with more cells than
// the header, or an index that is not a whole number from 1.
TMapping ParseMapping(const std::vector<TCsvRow>& rows, const std::string& source, const std::string& folder);
TMapping ReadMapping(const std::string& path);

// The names parameter parIndex of panel file fileIndex is to get.
using TNewNames = std::function<TPanelParameter(size_t fileIndex, size_t parIndex)>;

// The per-file mapping of a panel as CSV text: the header row, then for every file that
// was read one row per parameter with newNames filled in where they differ from its own.
std::string PerFileMapping(const TPanel& panel, const TNewNames& newNames);

// PerFileMapping with the suggested names.
std::string PanelMapping(const TPanel& panel);
