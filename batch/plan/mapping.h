// Mapping files: the new names to give, as a CSV file a spreadsheet can open and save.
//
// Two forms, told apart by their header row (column order is free, letter case ignored):
//   per file  file,index,short,long,new_short,new_long  one row per file and parameter, as
//             the panel writes it; index counts from 1; short and long are the names the
//             panel saw, checked before anything is written; file is the path as given to
//             the panel, or relative to the mapping's folder.
//   rules     short,long,new_short,new_long  renames every parameter of every file whose
//             short name is short (and whose long name is long, when that cell is not empty).
//             An optional match column says how: "exact" (the default, as above) or
//             "regex": short and long are then patterns (RE2 syntax, cells not trimmed)
//             searched in the whole name, and new_short/new_long replace every match in
//             each field whose pattern cell is not empty (\1 names a group; an empty cell
//             removes the match); a field without a pattern gets its new cell, when given.
//             An exact row wins over regex rows, and of the regex rows the first that
//             matches a parameter wins.
// An empty new_short or new_long cell of an exact row keeps that name. Either form may have
// a reason column, which is for the reader and ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/text/csv.h"
#include "batch/names/namepattern.h"
#include "batch/panel/panel.h"

enum class TMappingForm { PerFile, Rules };

struct TMappingRow {
  int64_t LineNumber = 0;
  std::string File;        // per file only
  int32_t ParNumber = 0;   // per file only; from 1
  std::string ShortName;   // per file: the name seen; rules: the name to match
  std::string LongName;
  std::string NewShortName;  // "" keeps the name
  std::string NewLongName;
  // Rules only: a regex row's patterns, for its non-empty short and long cells.
  std::optional<TNamePattern> ShortPattern;
  std::optional<TNamePattern> LongPattern;

  bool IsRegex() const { return ShortPattern.has_value() || LongPattern.has_value(); }
};

struct TMapping {
  TMappingForm Form = TMappingForm::PerFile;
  std::string Folder;  // the mapping's folder: relative file cells are looked up there too
  std::vector<TMappingRow> Rows;
};

// Reads the rows of a mapping. Throws EBatchError("<path> line N: ...") for malformed CSV,
// a header that is neither form (an unknown or missing column), a row with more cells than
// the header, an index that is not a whole number from 1, a match cell that is neither
// exact nor regex, a regex row without a pattern, or a pattern RE2 refuses.
TMapping ParseMapping(const std::vector<TCsvRow>& rows, const std::string& source, const std::string& folder);
TMapping ReadMapping(const std::string& path);

// The names parameter parIndex of panel file fileIndex has after a save: both of them,
// whether they change or not (unlike a mapping row's new names, where "" keeps a name).
using TNamesAfterSave = std::function<TPanelParameter(size_t fileIndex, size_t parIndex)>;

// Why parameter parIndex of panel file fileIndex gets its names after a save.
using TNamesAfterSaveReason = std::function<std::string(size_t fileIndex, size_t parIndex)>;

// The per-file mapping of a panel as CSV text: the header row, then for every file that
// was read one row per parameter with namesAfterSave filled in where they differ from its own.
// With reasons, a reason column says why, on each row whose names change.
std::string PerFileMapping(const TPanel& panel, const TNamesAfterSave& namesAfterSave,
                           const TNamesAfterSaveReason& reasons = {});

// PerFileMapping with the suggested names and their reasons, as SuggestedFileNames
// (batch/plan/suggestednames.h) lets them stand; fillLabels false leaves the missing labels unfilled.
std::string PanelMapping(const TPanel& panel, bool fillLabels = true);
