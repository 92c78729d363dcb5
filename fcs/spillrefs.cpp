#include "fcs/spillrefs.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "fcs/errors.h"
#include "fcs/pretext.h"
#include "numeric/common.h"
#include "numeric/regexprhelper.h"

namespace {

constexpr std::string_view kTableKeys[] = {"$SPILLOVER", "SPILL"};

std::vector<std::string> NamesOf(const TPreText& store, bool shortNames) {
  std::vector<std::string> names;
  const int32_t count = store.ParCount();
  for (int32_t i = 0; i < count; ++i) names.push_back(shortNames ? store.ParShortName(i) : store.ParLongName(i));
  return names;
}

// The references F[1..n] of a table whose fields are F, or nothing when its count is not
// a number. A table with fewer fields than its count says has only the ones present.
std::optional<size_t> ReferenceCount(const std::vector<std::string>& fields) {
  try {
    const int32_t count = StrToInt(fields[0]);
    if (count <= 0) return std::nullopt;
    return std::min(static_cast<size_t>(count), fields.size() - 1);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

bool AllNumbers(const std::vector<std::string>& fields, size_t count) {
  for (size_t k = 1; k <= count; ++k) {
    if (!TRegExprHelper::IsMatch(fields[k], "^\\d+$")) return false;
  }
  return true;
}

// The parameter each reference names, as a reader resolves it: parameter numbers when
// every reference is one, names otherwise. -1 where nothing matches.
std::vector<int32_t> Resolve(const TPreText& store, const std::vector<std::string>& fields, size_t count) {
  std::vector<int32_t> resolved;
  const bool numbers = AllNumbers(fields, count);
  for (size_t k = 1; k <= count; ++k) {
    if (!numbers) {
      resolved.push_back(store.ParIndByName(fields[k]));
      continue;
    }
    try {
      resolved.push_back(StrToInt(fields[k]) - 1);
    } catch (const EConvertError&) {
      resolved.push_back(-1);
    }
  }
  return resolved;
}

std::string Join(const std::vector<std::string>& fields) {
  std::string value;
  for (size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) value += ',';
    value += fields[k];
  }
  return value;
}

std::string ParameterText(int32_t parIndex) {
  return parIndex < 0 ? "no parameter" : "parameter " + std::to_string(int64_t{parIndex} + 1);
}

}  // namespace

TSpillReferences::TSpillReferences(const TPreText& store)
    : oldShortNames_(NamesOf(store, true)), oldLongNames_(NamesOf(store, false)) {
  for (const std::string_view key : kTableKeys) {
    std::string value;
    try {
      value = store.GetValue(key);
    } catch (const EFCSError&) {
      continue;  // a keyword without a value slot holds no table
    }
    if (Trim(value).empty()) continue;
    TTable table{std::string(key), TRegExprHelper::Split(value, ","), {}, {}};
    const std::optional<size_t> count = ReferenceCount(table.Fields);
    if (!count || AllNumbers(table.Fields, *count)) continue;
    table.Resolved = Resolve(store, table.Fields, *count);
    for (size_t k = 0; k < *count; ++k) {
      const int32_t parIndex = table.Resolved[k];
      const std::string& reference = table.Fields[k + 1];
      TNameKind kind = TNameKind::None;
      if (parIndex >= 0 && static_cast<size_t>(parIndex) < oldShortNames_.size()) {
        const auto i = static_cast<size_t>(parIndex);
        if (SameText(reference, oldShortNames_[i])) {
          kind = TNameKind::Short;
        } else if (SameText(reference, oldLongNames_[i])) {
          kind = TNameKind::Long;
        }
      }
      table.NamedBy.push_back(kind);
    }
    tables_.push_back(std::move(table));
  }
}

void TSpillReferences::Follow(TPreText& store) const {
  const std::vector<std::string> newShortNames = NamesOf(store, true);
  const std::vector<std::string> newLongNames = NamesOf(store, false);
  std::vector<std::pair<std::string, std::string>> newValues;
  for (const TTable& table : tables_) {
    std::vector<std::string> fields = table.Fields;
    bool changed = false;
    for (size_t k = 0; k < table.Resolved.size(); ++k) {
      const int32_t parIndex = table.Resolved[k];
      if (table.NamedBy[k] == TNameKind::None || static_cast<size_t>(parIndex) >= newShortNames.size()) continue;
      const auto i = static_cast<size_t>(parIndex);
      const bool byShort = table.NamedBy[k] == TNameKind::Short;
      const std::string& oldName = byShort ? oldShortNames_[i] : oldLongNames_[i];
      const std::string& newName = byShort ? newShortNames[i] : newLongNames[i];
      if (newName == oldName) continue;
      if (newName.find(',') != std::string::npos) {
        throw EFCSError("The name \"" + newName + "\" of parameter " + std::to_string(i + 1) +
                        " holds a comma, so the " + table.Key + " table cannot name the parameter by it");
      }
      fields[k + 1] = newName;
      changed = true;
    }
    // Only references that named a parameter by its name are held to it; one that matched
    // by a prefix (an empty long name matches everything) named it by accident.
    const std::vector<int32_t> resolved = Resolve(store, fields, table.Resolved.size());
    for (size_t k = 0; k < resolved.size(); ++k) {
      if (table.NamedBy[k] == TNameKind::None || resolved[k] == table.Resolved[k]) continue;
      throw EFCSError("After the renames the " + table.Key + " table's reference \"" + fields[k + 1] +
                      "\" would name " + ParameterText(resolved[k]) + " instead of " +
                      ParameterText(table.Resolved[k]) + "; give the parameters distinct names");
    }
    if (changed) newValues.emplace_back(table.Key, Join(fields));
  }
  for (const auto& [key, value] : newValues) store.SetValue(key, value);
}
