#include "batch/names/suggestions.h"

#include "batch/names/spellingkey.h"

TSuggestions::TSuggestions(const TPanel& panel, bool fillLabels) {
  for (const TDifference& difference : panel.Differences) {
    if (difference.Kind == TDifferenceKind::Spelling && difference.Field == TNameField::Long) {
      longKeys_.insert(difference.SpellingKey);
    }
    for (const TFix& fix : difference.Fixes) {
      // A synonym's difference may fill a blank label too; the fix carries its own kind.
      if (fix.Kind == TDifferenceKind::MissingLabel && !fillLabels) continue;
      if (fix.Field == TNameField::Short) {
        short_.try_emplace(fix.From, fix);
      } else {
        long_.try_emplace({fix.Channel, fix.From}, fix);
      }
    }
  }
}

const TFix* TSuggestions::ShortFix(const std::string& name) const {
  const auto hit = short_.find(name);
  return hit == short_.end() ? nullptr : &hit->second;
}

// A fix for the channel wins over one for every channel: it was found looking at that
// channel, under the short name the channel is to have.
const TFix* TSuggestions::LongFix(const std::string& shortName, const std::string& longName) const {
  if (const auto hit = long_.find({Short(shortName), longName}); hit != long_.end()) return &hit->second;
  if (longName.empty()) return nullptr;
  const auto hit = long_.find({std::string(), longName});
  return hit == long_.end() ? nullptr : &hit->second;
}

// A suggestion can lead to a name that another suggestion respells (a label filled in from
// one file, whose own label is to take the form most files use): the name is followed to the
// end, so that keeping every suggestion gives each channel one name. The few steps allowed
// stop a cycle of suggestions, which the most-common-form rule should never make.
constexpr int kSuggestionSteps = 4;

std::string TSuggestions::Short(const std::string& name) const {
  std::string result = name;
  for (int step = 0; step < kSuggestionSteps; ++step) {
    const TFix* fix = ShortFix(result);
    if (fix == nullptr || fix->To == result) break;
    result = fix->To;
  }
  return result;
}

std::string TSuggestions::Long(const std::string& shortName, const std::string& longName) const {
  std::string result = longName;
  for (int step = 0; step < kSuggestionSteps; ++step) {
    const TFix* fix = LongFix(shortName, result);
    if (fix == nullptr || fix->To == result) break;
    result = fix->To;
  }
  return result;
}

std::string TSuggestions::ShortReason(const std::string& name) const {
  const TFix* fix = ShortFix(name);
  return fix == nullptr ? std::string() : fix->Reason;
}

std::string TSuggestions::LongReason(const std::string& shortName, const std::string& longName) const {
  const TFix* fix = LongFix(shortName, longName);
  return fix == nullptr ? std::string() : fix->Reason;
}

TPanelParameter SuggestedNames(const TPanel& panel, const TPanelParameter& names) {
  return TSuggestions(panel).Names(names);
}
