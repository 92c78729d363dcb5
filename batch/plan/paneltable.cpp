#include "batch/plan/paneltable.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace {

const TPanelParameter kNoNames;

std::string LongNameText(const std::string& name) { return name.empty() ? "no long name" : "\"" + name + "\""; }

bool IsNameKind(TDifferenceKind kind) {
  return kind == TDifferenceKind::Synonym || kind == TDifferenceKind::ReporterSpelling ||
         kind == TDifferenceKind::MissingLabel || kind == TDifferenceKind::Pattern;
}

TCellKind CellKind(TDifferenceKind kind) {
  switch (kind) {
    case TDifferenceKind::Synonym: return TCellKind::Synonym;
    case TDifferenceKind::ReporterSpelling: return TCellKind::ReporterSpelling;
    case TDifferenceKind::MissingLabel: return TCellKind::MissingLabel;
    case TDifferenceKind::Pattern: return TCellKind::Pattern;
    default: return TCellKind::Label;
  }
}

std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string InFiles(size_t count) { return " in " + std::to_string(count) + (count == 1 ? " file" : " files"); }

// The name most of names use and how many use it; a tie goes to the first seen.
std::pair<std::string, size_t> MostCommon(const std::vector<const std::string*>& names) {
  std::vector<std::pair<std::string, size_t>> counts;
  for (const std::string* name : names) {
    const auto hit =
        std::find_if(counts.begin(), counts.end(), [&](const auto& count) { return count.first == *name; });
    if (hit == counts.end()) {
      counts.emplace_back(*name, 1);
    } else {
      ++hit->second;
    }
  }
  std::pair<std::string, size_t> best;
  for (const auto& count : counts) {
    if (count.second > best.second) best = count;
  }
  return best;
}

// The names with a long beginning and a long ending they all share left out, each cut
// back to a separator so that no word is split.
std::vector<std::string> DistinctParts(const std::vector<std::string>& names) {
  constexpr size_t kShortestCut = 8;
  if (names.size() < 2) return names;
  size_t prefix = names.front().size();
  size_t suffix = names.front().size();
  for (const std::string& name : names) {
    size_t p = 0;
    while (p < prefix && p < name.size() && name[p] == names.front()[p]) ++p;
    prefix = p;
    size_t s = 0;
    while (s < suffix && s < name.size() && name[name.size() - 1 - s] == names.front()[names.front().size() - 1 - s]) ++s;
    suffix = s;
  }
  // A cut beginning ends at a folder or word; a cut ending may begin at the extension too.
  const auto isSeparator = [](char c) { return c == '/' || c == '_' || c == '-' || c == ' '; };
  while (prefix > 0 && !isSeparator(names.front()[prefix - 1])) --prefix;
  while (suffix > 0 && !isSeparator(names.front()[names.front().size() - suffix]) &&
         names.front()[names.front().size() - suffix] != '.') {
    --suffix;
  }
  if (prefix < kShortestCut) prefix = 0;
  if (suffix < kShortestCut) suffix = 0;
  std::vector<std::string> parts;
  for (const std::string& name : names) {
    const size_t cutSuffix = prefix + suffix > name.size() ? 0 : suffix;
    std::string part = name.substr(prefix, name.size() - prefix - cutSuffix);
    if (part.empty()) {
      parts.push_back(name);
      continue;
    }
    parts.push_back((prefix > 0 ? "..." : "") + part + (cutSuffix > 0 ? "..." : ""));
  }
  return parts;
}

}  // namespace

TPanelTable::TPanelTable(TPanel panel) : panel_(std::move(panel)), suggestions_(panel_) {
  columnOfFile_.assign(panel_.Files.size(), kNoColumn);
  for (size_t f = 0; f < panel_.Files.size(); ++f) {
    if (panel_.Files[f].Failed()) continue;
    columnOfFile_[f] = columns_.size();
    columns_.push_back(f);
  }
  std::vector<std::string> relatives;
  for (const size_t f : columns_) relatives.push_back(panel_.Files[f].Relative);
  titles_ = DistinctParts(relatives);
  for (size_t d = 0; d < panel_.Differences.size(); ++d) {
    const TDifference& difference = panel_.Differences[d];
    if (difference.Kind == TDifferenceKind::ShortName) {
      shortNameDifferences_.try_emplace(difference.LongName, d);
    }
  }
  BuildRows();
  ClassifyCells();
  FillSuggestions();
}

void TPanelTable::BuildRows() {
  std::map<std::pair<std::string, size_t>, size_t> rowOfKey;
  const auto rowFor = [&](const std::string& key, size_t occurrence) {
    const auto [hit, added] = rowOfKey.try_emplace({key, occurrence}, rows_.size());
    if (added) {
      TRow row;
      row.Key = key;
      row.Occurrence = occurrence;
      row.Cells.resize(columns_.size());
      rows_.push_back(std::move(row));
    }
    return hit->second;
  };
  // Each name's occurrence within one file, so a file's second parameter of a name gets a
  // row of its own.
  using TSeen = std::map<std::string, size_t>;
  if (!panel_.Groups.empty()) {
    TSeen seen;
    for (const std::string& name : panel_.Groups[0].ShortNames) {
      const std::string key = suggestions_.Short(name);
      rowFor(key, seen[key]++);
    }
  }
  rowOf_.resize(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) {
    TSeen seen;
    const auto& parameters = File(c).Parameters;
    for (size_t i = 0; i < parameters.size(); ++i) {
      const std::string key = suggestions_.Short(parameters[i].ShortName);
      const size_t row = rowFor(key, seen[key]++);
      rows_[row].Cells[c].ParIndex = static_cast<int32_t>(i);
      rowOf_[c].push_back(row);
    }
  }
}

void TPanelTable::ClassifyCells() {
  for (size_t r = 0; r < rows_.size(); ++r) {
    TRow& row = rows_[r];
    std::vector<const std::string*> shortNames;
    std::vector<const std::string*> longNames;
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (row.Cells[c].ParIndex < 0) continue;
      shortNames.push_back(&OwnNames(r, c).ShortName);
      longNames.push_back(&OwnNames(r, c).LongName);
    }
    std::tie(row.ShortName, row.ShortFiles) = MostCommon(shortNames);
    std::tie(row.LongName, row.LongFiles) = MostCommon(longNames);
    for (size_t c = 0; c < columns_.size(); ++c) {
      const auto findings = Findings(r, c);
      row.Cells[c].Kind = findings.empty() ? TCellKind::Same : findings.front().first;
    }
  }
}

void TPanelTable::FillSuggestions() {
  std::vector<std::vector<TSuggestedNames>> suggested;
  for (const size_t f : columns_) suggested.push_back(SuggestedFileNames(panel_, suggestions_, f));
  for (TRow& row : rows_) {
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (row.Cells[c].ParIndex < 0) continue;
      const TSuggestedNames& names = suggested[c][static_cast<size_t>(row.Cells[c].ParIndex)];
      row.Cells[c].ShortReason = names.ShortReason;
      row.Cells[c].LongReason = names.LongReason;
    }
    FillSuggestion(row, TNameField::Short, suggested);
    FillSuggestion(row, TNameField::Long, suggested);
  }
}

void TPanelTable::FillSuggestion(TRow& row, TNameField field,
                                 const std::vector<std::vector<TSuggestedNames>>& suggested) {
  const auto name = [field](const TPanelParameter& names) -> const std::string& {
    return field == TNameField::Short ? names.ShortName : names.LongName;
  };
  std::optional<std::string> common;
  bool oneName = true;
  bool changes = false;
  for (size_t c = 0; c < columns_.size(); ++c) {
    const int32_t parIndex = row.Cells[c].ParIndex;
    if (parIndex < 0) continue;
    const std::string& wanted = name(suggested[c][static_cast<size_t>(parIndex)].Names);
    if (!common) common = wanted;
    oneName = oneName && wanted == *common;
    changes = changes || wanted != name(File(c).Parameters[static_cast<size_t>(parIndex)]);
  }
  if (!changes) return;
  // A shared name of "" would keep each file's own, so an empty name is given file by file.
  if (oneName && !common->empty()) {
    (field == TNameField::Short ? row.NewShortName : row.NewLongName) = *common;
    (field == TNameField::Short ? row.ShortSuggested : row.LongSuggested) = true;
    return;
  }
  for (size_t c = 0; c < columns_.size(); ++c) {
    TCell& cell = row.Cells[c];
    if (cell.ParIndex < 0) continue;
    const auto parIndex = static_cast<size_t>(cell.ParIndex);
    const std::string& wanted = name(suggested[c][parIndex].Names);
    if (wanted == name(File(c).Parameters[parIndex])) continue;
    (field == TNameField::Short ? cell.ShortOverride : cell.LongOverride) = wanted;
    (field == TNameField::Short ? cell.ShortOverrideSuggested : cell.LongOverrideSuggested) = true;
  }
}

void TPanelTable::DropFileSuggestions(TRow& row, TNameField field) {
  for (TCell& cell : row.Cells) {
    bool& suggested = field == TNameField::Short ? cell.ShortOverrideSuggested : cell.LongOverrideSuggested;
    if (!suggested) continue;
    suggested = false;
    (field == TNameField::Short ? cell.ShortOverride : cell.LongOverride).reset();
  }
}

std::vector<std::pair<TCellKind, std::string>> TPanelTable::Findings(size_t r, size_t c) const {
  const TRow& row = rows_[r];
  if (row.Cells[c].ParIndex < 0) {
    return {{TCellKind::Missing, "Missing: no channel \"" + row.ShortName + "\" in this file"}};
  }
  const TPanelParameter& own = OwnNames(r, c);
  std::vector<std::pair<TCellKind, std::string>> label;
  std::vector<std::pair<TCellKind, std::string>> shortName;
  std::vector<std::pair<TCellKind, std::string>> shortSpelling;
  std::vector<std::pair<TCellKind, std::string>> longSpelling;
  if (own.LongName != row.LongName) {
    const std::string key = SpellingKey(own.LongName);
    const bool spellingOnly = !own.LongName.empty() && !row.LongName.empty() &&
                              key == SpellingKey(row.LongName) && suggestions_.HasLong(key);
    if (spellingOnly) {
      longSpelling.emplace_back(TCellKind::Spelling, "Spelling: long name \"" + own.LongName + "\" here, \"" +
                                                     row.LongName + "\"" + InFiles(row.LongFiles));
    } else {
      label.emplace_back(TCellKind::Label,
                         "Label: " + LongNameText(own.LongName) + " here, " + LongNameText(row.LongName) + InFiles(row.LongFiles));
    }
  }
  if (own.ShortName != row.ShortName) {
    shortSpelling.push_back({TCellKind::Spelling, "Spelling: \"" + own.ShortName + "\" here, \"" +
                                                                row.ShortName + "\"" + InFiles(row.ShortFiles)});
  }
  // The files that use the long name's most common short name show the others as
  // differing, unless the two short names differ in spelling only (that is a Spelling).
  const auto hit = shortNameDifferences_.find(own.LongName);
  if (hit != shortNameDifferences_.end()) {
    const TDifference& difference = panel_.Differences[hit->second];
    const std::vector<size_t>& usual = difference.NameFiles.front();
    if (!std::binary_search(usual.begin(), usual.end(), columns_[c]) &&
        suggestions_.Short(difference.Names.front()) != row.Key) {
      shortName.emplace_back(TCellKind::ShortName, "Short name: \"" + own.LongName + "\" is \"" +
                                                       difference.Names.front() + "\"" + InFiles(usual.size()) +
                                                       ", \"" + own.ShortName + "\" here");
    }
  }
  // A difference the vocabulary tells apart says more than Label or Spelling: it names the
  // kind and the reason of its suggestion.
  if (const TFix* fix = suggestions_.LongFix(own.ShortName, own.LongName); fix != nullptr && IsNameKind(fix->Kind)) {
    label = {{CellKind(fix->Kind), Capitalised(fix->Reason)}};
    longSpelling.clear();
  }
  if (const TFix* fix = suggestions_.ShortFix(own.ShortName); fix != nullptr && IsNameKind(fix->Kind)) {
    shortSpelling = {{CellKind(fix->Kind), Capitalised(fix->Reason)}};
  }
  std::vector<std::pair<TCellKind, std::string>> spelling = std::move(shortSpelling);
  spelling.insert(spelling.end(), longSpelling.begin(), longSpelling.end());
  std::vector<std::pair<TCellKind, std::string>> findings = std::move(label);
  findings.insert(findings.end(), shortName.begin(), shortName.end());
  findings.insert(findings.end(), spelling.begin(), spelling.end());
  return findings;
}

const TPanelParameter& TPanelTable::OwnNames(size_t row, size_t column) const {
  const int32_t parIndex = ParIndex(row, column);
  return parIndex < 0 ? kNoNames : File(column).Parameters[static_cast<size_t>(parIndex)];
}

std::string TPanelTable::Explanation(size_t row, size_t column) const {
  std::string text;
  for (const auto& finding : Findings(row, column)) text += (text.empty() ? "" : "; ") + finding.second;
  return text;
}

void TPanelTable::SetNewShortName(size_t row, std::string name) {
  TRow& target = rows_[row];
  if (name == target.NewShortName) return;
  target.NewShortName = std::move(name);
  target.ShortSuggested = false;
  DropFileSuggestions(target, TNameField::Short);
}

void TPanelTable::SetNewLongName(size_t row, std::string name) {
  TRow& target = rows_[row];
  if (name == target.NewLongName) return;
  target.NewLongName = std::move(name);
  target.LongSuggested = false;
  DropFileSuggestions(target, TNameField::Long);
}

bool TPanelTable::IsSuggestion(size_t row, TNameField field) const {
  return field == TNameField::Short ? rows_[row].ShortSuggested : rows_[row].LongSuggested;
}

bool TPanelTable::IsFileSuggestion(size_t row, size_t column, TNameField field) const {
  const TCell& cell = rows_[row].Cells[column];
  return field == TNameField::Short ? cell.ShortOverrideSuggested : cell.LongOverrideSuggested;
}

void TPanelTable::SetFileLongName(size_t row, size_t column, std::string name) {
  if (ParIndex(row, column) < 0) throw std::out_of_range("the file holds no parameter of channel " + Channel(row));
  const std::string& shared = rows_[row].NewLongName;
  const std::string& without = shared.empty() ? OwnNames(row, column).LongName : shared;
  std::optional<std::string>& override = rows_[row].Cells[column].LongOverride;
  rows_[row].Cells[column].LongOverrideSuggested = false;
  if (name.empty() || name == without) {
    override.reset();
  } else {
    override = std::move(name);
  }
}

TPanelTable::TRowEdits TPanelTable::RowEdits(size_t row) const {
  const TRow& source = rows_[row];
  TRowEdits edits{source.NewShortName, source.NewLongName, source.ShortSuggested, source.LongSuggested,
                  {}, {}, {}, {}};
  for (const TCell& cell : source.Cells) {
    edits.ShortOverrides.push_back(cell.ShortOverride);
    edits.LongOverrides.push_back(cell.LongOverride);
    edits.ShortOverrideSuggested.push_back(cell.ShortOverrideSuggested);
    edits.LongOverrideSuggested.push_back(cell.LongOverrideSuggested);
  }
  return edits;
}

void TPanelTable::RestoreRowEdits(size_t row, const TRowEdits& edits) {
  TRow& target = rows_[row];
  const size_t columns = target.Cells.size();
  if (edits.ShortOverrides.size() != columns || edits.LongOverrides.size() != columns ||
      edits.ShortOverrideSuggested.size() != columns || edits.LongOverrideSuggested.size() != columns) {
    throw std::invalid_argument("the edits of channel " + target.ShortName + " are for another number of files");
  }
  target.NewShortName = edits.NewShortName;
  target.NewLongName = edits.NewLongName;
  target.ShortSuggested = edits.ShortSuggested;
  target.LongSuggested = edits.LongSuggested;
  for (size_t c = 0; c < target.Cells.size(); ++c) {
    // A Missing cell holds no parameter to name.
    if (target.Cells[c].ParIndex < 0) continue;
    target.Cells[c].ShortOverride = edits.ShortOverrides[c];
    target.Cells[c].LongOverride = edits.LongOverrides[c];
    target.Cells[c].ShortOverrideSuggested = edits.ShortOverrideSuggested[c];
    target.Cells[c].LongOverrideSuggested = edits.LongOverrideSuggested[c];
  }
}

std::string TPanelTable::ShownLongName(size_t row, size_t column) const {
  const int32_t parIndex = ParIndex(row, column);
  return parIndex < 0 ? std::string() : NamesAfterSave(column, static_cast<size_t>(parIndex)).LongName;
}

bool TPanelTable::WillChange(size_t row, size_t column) const {
  const int32_t parIndex = ParIndex(row, column);
  return parIndex >= 0 && NamesAfterSave(column, static_cast<size_t>(parIndex)) != OwnNames(row, column);
}

TPanelParameter TPanelTable::NamesAfterSave(size_t column, size_t parIndex) const {
  const TRow& row = rows_[rowOf_[column][parIndex]];
  const TCell& cell = row.Cells[column];
  const TPanelParameter& own = File(column).Parameters[parIndex];
  const auto pick = [](const std::optional<std::string>& override, const std::string& shared,
                       const std::string& ownName) { return override ? *override : shared.empty() ? ownName : shared; };
  return {pick(cell.ShortOverride, row.NewShortName, own.ShortName),
          pick(cell.LongOverride, row.NewLongName, own.LongName)};
}

std::vector<TFilePlan> TPanelTable::Plans() const {
  std::vector<TFilePlan> plans;
  for (size_t f = 0; f < panel_.Files.size(); ++f) {
    const TPanelFile& file = panel_.Files[f];
    std::vector<TPanelParameter> namesAfterSave;
    if (!file.Failed()) {
      for (size_t i = 0; i < file.Parameters.size(); ++i) namesAfterSave.push_back(NamesAfterSave(columnOfFile_[f], i));
    }
    plans.push_back(FilePlan(file, namesAfterSave));
  }
  return plans;
}

std::string TPanelTable::MappingCsv() const {
  return PerFileMapping(
      panel_, [&](size_t f, size_t parIndex) { return NamesAfterSave(columnOfFile_[f], parIndex); },
      [&](size_t f, size_t parIndex) {
        const size_t column = columnOfFile_[f];
        const size_t row = rowOf_[column][parIndex];
        const TPanelParameter& own = File(column).Parameters[parIndex];
        const TPanelParameter wanted = NamesAfterSave(column, parIndex);
        const std::string shortReason =
            wanted.ShortName == own.ShortName ? "" : SuggestionReason(row, column, TNameField::Short);
        const std::string longReason =
            wanted.LongName == own.LongName ? "" : SuggestionReason(row, column, TNameField::Long);
        return shortReason + (shortReason.empty() || longReason.empty() ? "" : "; ") + longReason;
      });
}

std::string TPanelTable::SuggestionReason(size_t row, TNameField field) const {
  if (!IsSuggestion(row, field)) return {};
  for (size_t column = 0; column < columns_.size(); ++column) {
    std::string reason = SuggestionReason(row, column, field);
    if (!reason.empty()) return reason;
  }
  return {};
}

std::string TPanelTable::SuggestionReason(size_t row, size_t column, TNameField field) const {
  const TCell& cell = rows_[row].Cells[column];
  if (cell.ParIndex < 0) return {};
  const bool overridden = (field == TNameField::Short ? cell.ShortOverride : cell.LongOverride).has_value();
  const bool suggested = overridden ? IsFileSuggestion(row, column, field) : IsSuggestion(row, field);
  if (!suggested) return {};
  return field == TNameField::Short ? cell.ShortReason : cell.LongReason;
}

void TPanelTable::Import(const TMapping& mapping, const std::string& source) {
  const std::vector<TFilePlan> plans = PlanNames(mapping, panel_, source);
  std::vector<TRow> rows = rows_;
  for (TRow& row : rows) {
    row.NewShortName.clear();
    row.NewLongName.clear();
    row.ShortSuggested = false;
    row.LongSuggested = false;
    for (TCell& cell : row.Cells) {
      cell.ShortOverride.reset();
      cell.LongOverride.reset();
      cell.ShortOverrideSuggested = false;
      cell.LongOverrideSuggested = false;
    }
  }
  for (size_t f = 0; f < plans.size(); ++f) {
    if (columnOfFile_[f] == kNoColumn) continue;
    const size_t column = columnOfFile_[f];
    for (const TNameChange& change : plans[f].Changes) {
      const auto parIndex = static_cast<size_t>(change.ParNumber - 1);
      TCell& cell = rows[rowOf_[column][parIndex]].Cells[column];
      if (change.New.ShortName != change.Old.ShortName) cell.ShortOverride = change.New.ShortName;
      if (change.New.LongName != change.Old.LongName) cell.LongOverride = change.New.LongName;
    }
  }
  for (TRow& row : rows) LiftSharedNames(row);
  rows_ = std::move(rows);
}

void TPanelTable::LiftSharedNames(TRow& row) const {
  const auto lift = [&](std::optional<std::string> TCell::*override, std::string TPanelParameter::*field,
                        std::string& shared) {
    std::optional<std::string> common;
    bool overridden = false;
    for (size_t c = 0; c < columns_.size(); ++c) {
      const TCell& cell = row.Cells[c];
      if (cell.ParIndex < 0) continue;
      const std::string& name = (cell.*override) ? *(cell.*override)
                                                 : File(c).Parameters[static_cast<size_t>(cell.ParIndex)].*field;
      if (common && *common != name) return;
      common = name;
      overridden = overridden || (cell.*override).has_value();
    }
    if (!overridden) return;
    shared = *common;
    for (TCell& cell : row.Cells) (cell.*override).reset();
  };
  lift(&TCell::ShortOverride, &TPanelParameter::ShortName, row.NewShortName);
  lift(&TCell::LongOverride, &TPanelParameter::LongName, row.NewLongName);
}
