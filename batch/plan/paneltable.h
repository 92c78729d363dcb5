// The panel as the window edits it: one row per channel, one column per file that was read,
// the kind of difference of each cell, and the new names the user gives, shared by the row
// or for one file alone. Plans() and MappingCsv() turn the edits into what `apply` saves, so
// the window and the command line save the same names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/plan/mapping.h"
#include "batch/panel/panel.h"
#include "batch/plan/plan.h"
#include "batch/plan/suggestednames.h"

enum class TCellKind {
  Same,       // nothing to show
  Spelling,   // the short or long name differs from the row's by spelling only
  Label,      // the long name differs from the row's most common one otherwise
  ShortName,  // the long name is known under another short name in other files
  Missing,    // the file has no such channel
  // The kinds the vocabulary tells apart, shown in place of Label (or of Spelling, for a
  // short name) where a difference of that kind suggests the cell's new name:
  Synonym,           // the label names the marker by a synonym
  ReporterSpelling,  // the dye or metal is spelled otherwise
  MissingLabel,      // the channel is unlabelled here, labelled alike in every other file
  Pattern,           // the label makes a change many channels make between two groups of files
};

class TPanelTable {
public:
  // Rows are the channels, matched across files by their suggested short name (so "FITC-A"
  // and "fitc-a" share a row): first the channels of the largest group in its order, then
  // the others in the order first seen (file order, then parameter order). A file holding
  // one suggested name twice gives its second parameter a row of its own. Columns are the
  // files that were read, in panel order. The suggested new names are filled in, as
  // SuggestedFileNames (batch/plan/suggestednames.h) gives them, so that a save of the table as
  // it starts gives the names of PanelMapping: a name every file of the row gets is the
  // row's shared name; where the files get different names (one keeps its own, say, since
  // the suggestion would move its time channel), each file that changes has its own.
  explicit TPanelTable(TPanel panel);

  const TPanel& Panel() const { return panel_; }

  size_t FileCount() const { return columns_.size(); }
  const TPanelFile& File(size_t column) const { return panel_.Files[columns_[column]]; }
  size_t FileIndex(size_t column) const { return columns_[column]; }  // into Panel().Files
  // The part of the column's file name (its Relative) that tells it from the other files':
  // a beginning and an ending every file shares are left out where they are long, and "..."
  // stands for each ("...2025_07_26_AB_07.fcs" of "batches/2025_07_26_AB_07.fcs").
  const std::string& ColumnTitle(size_t column) const { return titles_[column]; }

  size_t ChannelCount() const { return rows_.size(); }
  // The short name the row's files use most (the first of them on a tie).
  const std::string& Channel(size_t row) const { return rows_[row].ShortName; }

  // The parameter of the file holding the row's channel, or -1 when it has none.
  int32_t ParIndex(size_t row, size_t column) const { return rows_[row].Cells[column].ParIndex; }
  // The file's own names for the row's channel; both empty for a Missing cell.
  const TPanelParameter& OwnNames(size_t row, size_t column) const;

  // One kind per cell. A cell of several kinds shows the one a user must decide on first:
  // Label, then ShortName, then Spelling (a spelling has its suggestion filled in already).
  TCellKind Kind(size_t row, size_t column) const { return rows_[row].Cells[column].Kind; }
  // One line saying why the cell has its kind, e.g. `Spelling: "fitc-a" here, "FITC-A" in
  // 40 files`; the other kinds the cell has follow after "; ". "" for a Same cell.
  std::string Explanation(size_t row, size_t column) const;

  // The names given to every file holding the row's channel; "" keeps each file's own.
  // A file's name of its own wins over them, except that a new shared name replaces the
  // names of the row's files that are still suggestions.
  const std::string& NewShortName(size_t row) const { return rows_[row].NewShortName; }
  const std::string& NewLongName(size_t row) const { return rows_[row].NewLongName; }
  void SetNewShortName(size_t row, std::string name);
  void SetNewLongName(size_t row, std::string name);
  // True while the row's shared name is still the suggestion it was filled in with; a
  // setter that changes the name, and Import, end it.
  bool IsSuggestion(size_t row, TNameField field) const;
  // True while the file in column has a name of its own in field that is still the
  // suggestion it was filled in with (the row's files get different suggested names);
  // SetFileLongName, a new shared name and Import end it.
  bool IsFileSuggestion(size_t row, size_t column, TNameField field) const;

  // Why the row's shared name in field is suggested: the reason given for the first file
  // it changes, or "" when it is no suggestion.
  std::string SuggestionReason(size_t row, TNameField field) const;
  // Why the file in column gets a suggested name in field (the reason of the difference
  // that suggests it): the row's shared suggestion, or the file's own; "" when the name the
  // file gets there is no suggestion, or is the file's own name.
  std::string SuggestionReason(size_t row, size_t column, TNameField field) const;

  // Gives one file's parameter a long name of its own, which wins over the row's shared
  // one. The name the cell would show without it (the shared new name, else the file's
  // own), and "", remove the override. Throws std::out_of_range for a Missing cell.
  void SetFileLongName(size_t row, size_t column, std::string name);
  bool HasFileLongName(size_t row, size_t column) const { return rows_[row].Cells[column].LongOverride.has_value(); }
  // The long name the file will get: its override, else the shared new long name, else its own.
  std::string ShownLongName(size_t row, size_t column) const;
  // True when a save would change the file's names for this channel.
  bool WillChange(size_t row, size_t column) const;

  // The names parameter parIndex of the file in column will have after a save.
  TPanelParameter NamesAfterSave(size_t column, size_t parIndex) const;

  // One plan per Panel().Files entry, as PlanNames makes them: a file that failed carries
  // its error, changes are listed only where a name changes, and a file whose new short
  // names would repeat one is refused with FilePlan's reason.
  std::vector<TFilePlan> Plans() const;

  // The per-file mapping of the names a save would give (PerFileMapping), with the reason
  // of each name that is still a suggestion.
  std::string MappingCsv() const;

  // Everything the user has given one row: its shared new names, whether each is still the
  // suggestion, and each file's names of its own. RowEdits and RestoreRowEdits take a row
  // back to an earlier state exactly (an undo); the edits must come from this table's row.
  struct TRowEdits {
    std::string NewShortName;
    std::string NewLongName;
    bool ShortSuggested = false;
    bool LongSuggested = false;
    std::vector<std::optional<std::string>> ShortOverrides;  // one per column
    std::vector<std::optional<std::string>> LongOverrides;
    std::vector<bool> ShortOverrideSuggested;  // one per column: IsFileSuggestion
    std::vector<bool> LongOverrideSuggested;
    bool operator==(const TRowEdits&) const = default;
  };
  TRowEdits RowEdits(size_t row) const;
  // Throws std::invalid_argument, changing nothing, for edits with another number of columns.
  void RestoreRowEdits(size_t row, const TRowEdits& edits);

  // Replaces every edit with the names mapping gives, resolved as `apply` resolves them
  // (PlanNames, so its errors are the same EBatchError messages, naming source). Rows where
  // every file holding the channel gets one new name show it as the row's shared name; other
  // names stay the files' own overrides. Throws, and then leaves the table unchanged.
  void Import(const TMapping& mapping, const std::string& source);

private:
  struct TCell {
    int32_t ParIndex = -1;
    TCellKind Kind = TCellKind::Missing;
    std::optional<std::string> ShortOverride;
    std::optional<std::string> LongOverride;
    bool ShortOverrideSuggested = false;  // the override is the suggestion it was filled in with
    bool LongOverrideSuggested = false;
    // Why the file's names are suggested, where the suggestion changes them; the same
    // whether the row shares the name or the file has it alone.
    std::string ShortReason;
    std::string LongReason;
  };
  struct TRow {
    std::string Key;        // the suggested short name that matches files to the row
    size_t Occurrence = 0;  // 0 for a file's first parameter of that name, 1 for its second...
    std::string ShortName;  // the most common of the files' short names, with its file count
    size_t ShortFiles = 0;
    std::string LongName;   // the same for the long names
    size_t LongFiles = 0;
    std::vector<TCell> Cells;  // one per column
    std::string NewShortName;
    std::string NewLongName;
    bool ShortSuggested = false;
    bool LongSuggested = false;
  };

  void BuildRows();
  void ClassifyCells();
  void FillSuggestions();
  // Fills in one field of row from the names each column's file is suggested.
  void FillSuggestion(TRow& row, TNameField field, const std::vector<std::vector<TSuggestedNames>>& suggested);
  // Ends the suggestions of the row's files in field, which a new shared name replaces.
  static void DropFileSuggestions(TRow& row, TNameField field);
  // The kinds of the cell with their explanations, the one to show first.
  std::vector<std::pair<TCellKind, std::string>> Findings(size_t row, size_t column) const;
  void LiftSharedNames(TRow& row) const;

  TPanel panel_;
  std::vector<size_t> columns_;             // the panel file of each column
  std::vector<std::string> titles_;         // ColumnTitle of each column
  std::vector<size_t> columnOfFile_;        // the column of each panel file; kNoColumn when it failed
  std::vector<std::vector<size_t>> rowOf_;  // [column][parIndex] -> row
  std::vector<TRow> rows_;
  TSuggestions suggestions_;  // after panel_, from which it is made
  std::map<std::string, size_t> shortNameDifferences_;  // long name -> its ShortName difference

  static constexpr size_t kNoColumn = static_cast<size_t>(-1);
};
