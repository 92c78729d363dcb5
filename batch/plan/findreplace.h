// Find and Replace over the names the panel window shows. A pattern runs with the same RE2
// rules, and replaces every match the same way, as a regex row of a rules mapping
// (TNamePattern), so the window and the command line agree on what a pattern does.
//
// A short name belongs to the channel: a new one reaches every file holding it, so the row's
// shared short name is what is searched and replaced. A long name may differ from file to
// file: each file's is searched, and the search can be limited to some files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "batch/plan/paneltable.h"

struct TFindReplace {
  // Plain text, found as written; or, with Regex, a pattern in RE2's syntax whose
  // replacement may name its groups as \1 to \9 and the whole match as \0.
  std::string Find;
  std::string Replacement;
  bool Regex = false;
  bool MatchCase = true;  // plain text only: a pattern says (?i) itself
  bool ShortNames = false;
  bool LongNames = false;
  // The table columns whose long names may change; none given, every file's may.
  std::optional<std::vector<size_t>> LongNameColumns;
};

// One name to give: a row's shared short or long name, or one file's long name.
struct TNameEdit {
  enum class TTarget { SharedShort, SharedLong, FileLong };
  TTarget Target = TTarget::SharedShort;
  size_t Row = 0;
  size_t Column = 0;  // FileLong only
  std::string Name;
};

struct TFindReplacePlan {
  // In the order to give them: a row's shared long name before its files' own.
  std::vector<TNameEdit> Edits;
  size_t ShortNames = 0;  // the rows whose short name changes
  size_t LongNames = 0;   // the files' long names that change, one per file and channel
  size_t Files = 0;       // the files that a save would then write otherwise
  std::vector<size_t> Rows;  // the rows the edits touch, in order, each once

  size_t Names() const { return ShortNames + LongNames; }
};

// What replacing would change in table, changing nothing. An empty Find finds nothing.
// Throws EBatchError with TNamePattern's message for a pattern RE2 refuses or a
// replacement naming a group the pattern lacks.
TFindReplacePlan PlanFindReplace(const TPanelTable& table, const TFindReplace& request);

// Gives table the names of plan, which PlanFindReplace made from this very table.
void ApplyFindReplace(TPanelTable& table, const TFindReplacePlan& plan);
