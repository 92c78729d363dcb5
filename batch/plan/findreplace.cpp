#include "batch/plan/findreplace.h"

#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "batch/names/namepattern.h"

namespace {

// Plain text as a pattern that finds just it, and a replacement that RE2 copies as written.
TNamePattern Pattern(const TFindReplace& request) {
  if (request.Regex) return TNamePattern(request.Find, request.Replacement);
  std::string replacement;
  for (const char c : request.Replacement) {
    if (c == '\\') replacement += '\\';
    replacement += c;
  }
  const std::string quoted = re2::RE2::QuoteMeta(re2::StringPiece(request.Find.data(), request.Find.size()));
  return TNamePattern(request.MatchCase ? quoted : "(?i)" + quoted, replacement);
}

class TFindReplacePlanner {
public:
  TFindReplacePlanner(const TPanelTable& table, const TFindReplace& request)
      : table_(table), request_(request), pattern_(Pattern(request)), fileChanges_(table.FileCount(), false) {
    inScope_.assign(table.FileCount(), !request.LongNameColumns.has_value());
    if (request.LongNameColumns) {
      for (const size_t column : *request.LongNameColumns) {
        if (column < inScope_.size()) inScope_[column] = true;
      }
    }
  }

  TFindReplacePlan Plan() {
    for (size_t row = 0; row < table_.ChannelCount(); ++row) {
      const size_t editsBefore = plan_.Edits.size();
      if (request_.ShortNames) PlanShortName(row);
      if (request_.LongNames) PlanLongNames(row);
      if (plan_.Edits.size() != editsBefore) plan_.Rows.push_back(row);
    }
    plan_.Files = static_cast<size_t>(std::count(fileChanges_.begin(), fileChanges_.end(), true));
    return std::move(plan_);
  }

private:
  bool Holds(size_t row, size_t column) const { return table_.ParIndex(row, column) >= 0; }

  // The row's short name is the one shown for it: its new one, else the one its files use most.
  void PlanShortName(size_t row) {
    const std::string& shown = table_.NewShortName(row).empty() ? table_.Channel(row) : table_.NewShortName(row);
    std::string replaced = pattern_.Replace(shown);
    // An empty shared name keeps every file's own: it cannot stand for a name removed.
    if (replaced == shown || replaced.empty()) return;
    plan_.Edits.push_back({TNameEdit::TTarget::SharedShort, row, 0, std::move(replaced)});
    ++plan_.ShortNames;
    for (size_t column = 0; column < table_.FileCount(); ++column) {
      if (Holds(row, column)) fileChanges_[column] = true;
    }
  }

  // Where every file holding the channel is searched, a shared long name changes with them,
  // and names that all come out alike become shared, as if typed in the row's cell.
  void PlanLongNames(size_t row) {
    bool everyFile = true;
    std::vector<std::pair<size_t, std::string>> changes;
    for (size_t column = 0; column < table_.FileCount(); ++column) {
      if (!Holds(row, column)) continue;
      if (!inScope_[column]) {
        everyFile = false;
        continue;
      }
      const std::string shown = table_.ShownLongName(row, column);
      std::string replaced = pattern_.Replace(shown);
      // The table gives a file no empty long name: an empty one stands for the file's own.
      if (replaced != shown && !replaced.empty()) changes.emplace_back(column, std::move(replaced));
    }
    if (changes.empty()) return;
    if (everyFile) PlanSharedLongName(row, changes);
    for (auto& [column, name] : changes) {
      plan_.Edits.push_back({TNameEdit::TTarget::FileLong, row, column, std::move(name)});
      fileChanges_[column] = true;
      ++plan_.LongNames;
    }
  }

  void PlanSharedLongName(size_t row, const std::vector<std::pair<size_t, std::string>>& changes) {
    const std::string& shared = table_.NewLongName(row);
    std::string replaced;
    if (!shared.empty()) {
      replaced = pattern_.Replace(shared);
    } else if (changes.size() == HoldingCount(row) &&
               std::all_of(changes.begin(), changes.end(),
                           [&](const auto& change) { return change.second == changes.front().second; })) {
      replaced = changes.front().second;
    }
    if (replaced != shared && !replaced.empty()) {
      plan_.Edits.push_back({TNameEdit::TTarget::SharedLong, row, 0, std::move(replaced)});
    }
  }

  size_t HoldingCount(size_t row) const {
    size_t count = 0;
    for (size_t column = 0; column < table_.FileCount(); ++column) count += Holds(row, column) ? 1 : 0;
    return count;
  }

  const TPanelTable& table_;
  const TFindReplace& request_;
  const TNamePattern pattern_;
  std::vector<bool> inScope_;      // per column: its long names are searched
  std::vector<bool> fileChanges_;  // per column: a name of the file changes
  TFindReplacePlan plan_;
};

}  // namespace

TFindReplacePlan PlanFindReplace(const TPanelTable& table, const TFindReplace& request) {
  if (request.Find.empty()) return {};
  return TFindReplacePlanner(table, request).Plan();
}

void ApplyFindReplace(TPanelTable& table, const TFindReplacePlan& plan) {
  for (const TNameEdit& edit : plan.Edits) {
    switch (edit.Target) {
      case TNameEdit::TTarget::SharedShort:
        table.SetNewShortName(edit.Row, edit.Name);
        break;
      case TNameEdit::TTarget::SharedLong:
        table.SetNewLongName(edit.Row, edit.Name);
        break;
      case TNameEdit::TTarget::FileLong:
        table.SetFileLongName(edit.Row, edit.Column, edit.Name);
        break;
    }
  }
}
