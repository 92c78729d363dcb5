// The renames a panel's differences suggest, looked up per parameter.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>

#include "batch/names/panelnames.h"

// The suggested names of every parameter, from the fixes of the panel's differences, since
// every parameter of every file asks.
class TSuggestions {
public:
  // fillLabels false leaves the MissingLabel fixes out, for studies whose controls are
  // meant to stay unlabelled.
  explicit TSuggestions(const TPanel& panel, bool fillLabels = true);
  // The suggested short name of name; name itself when there is none ("" stays "").
  std::string Short(const std::string& name) const;
  // The suggested long name of a parameter with these names.
  std::string Long(const std::string& shortName, const std::string& longName) const;
  // True when long names of this spelling key differ in spelling between the files.
  bool HasLong(const std::string& key) const { return longKeys_.contains(key); }
  TPanelParameter Names(const TPanelParameter& names) const {
    return {Short(names.ShortName), Long(names.ShortName, names.LongName)};
  }
  // Why Short(name) differs from name, or "".
  std::string ShortReason(const std::string& name) const;
  // Why Long(shortName, longName) differs from longName, or "".
  std::string LongReason(const std::string& shortName, const std::string& longName) const;

  // The fix that gives Short(name) or Long(shortName, longName); nullptr for none.
  const TFix* ShortFix(const std::string& name) const;
  const TFix* LongFix(const std::string& shortName, const std::string& longName) const;

private:

  std::map<std::string, TFix> short_;                            // from -> fix
  std::map<std::pair<std::string, std::string>, TFix> long_;     // (channel or "", from) -> fix
  std::set<std::string> longKeys_;
};

// The suggested names of one parameter: its names with every spelling that differs
// replaced by the cluster's suggestion.
TPanelParameter SuggestedNames(const TPanel& panel, const TPanelParameter& names);
