#include "batch/names/namedifferences.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include "batch/names/channelname.h"
#include "batch/names/spellingkey.h"
#include "numeric/common.h"

namespace {

std::string InFiles(size_t count) { return " in " + std::to_string(count) + (count == 1 ? " file" : " files"); }


using TPreferred = std::function<bool(const std::string& name)>;

// Orders the names the form most files use first; ties go to the vocabulary's preferred
// form, then to byte order, so the suggestion never depends on the order files were given.
// Names that last holds for (blank labels) come after all the others.
void SortForms(TDifference& difference, const TPreferred& preferred, const TPreferred& last = {}) {
  std::vector<size_t> order(difference.Names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (last) {
      const bool lastA = last(difference.Names[a]);
      const bool lastB = last(difference.Names[b]);
      if (lastA != lastB) return lastB;
    }
    const size_t filesA = difference.NameFiles[a].size();
    const size_t filesB = difference.NameFiles[b].size();
    if (filesA != filesB) return filesA > filesB;
    const bool preferredA = preferred(difference.Names[a]);
    const bool preferredB = preferred(difference.Names[b]);
    if (preferredA != preferredB) return preferredA;
    return difference.Names[a] < difference.Names[b];
  });
  std::vector<std::string> names;
  std::vector<std::vector<size_t>> files;
  for (const size_t i : order) {
    names.push_back(difference.Names[i]);
    files.push_back(difference.NameFiles[i]);
  }
  difference.Names = std::move(names);
  difference.NameFiles = std::move(files);
}

bool IsSubset(const std::vector<std::string>& names, const std::set<std::string>& of) {
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) { return of.contains(name); });
}

class TNameAnalysis {
public:
  TNameAnalysis(TPanel& panel, const TVocabulary& vocabulary) : panel_(panel), vocabulary_(vocabulary) {}

  // Short names first: a channel's labels are compared across the files under the short
  // name it is to have, so that the labels of "PE Cy7-A" and "PE-Cy7-A" meet.
  void Run() {
    Start();
    RefineSpellings(TNameField::Short);
    AddShortNameClusters();
    Rebuild();
    RekeyLabels();
    Start();
    RefineLabels();
    FindPatterns();
    RefineSpellings(TNameField::Long);
    Rebuild();
    panel_.VocabularyFiles = vocabulary_.Sources();
  }

private:
  const TChannelName& Parsed(const std::string& name) {
    const auto hit = parsed_.find(name);
    if (hit != parsed_.end()) return hit->second;
    return parsed_.emplace(name, ParseChannelName(name, vocabulary_)).first->second;
  }

  // The label is absent: empty, the short name again, or the mass reader's own name of the
  // same metal ("Bead1(La139)Di" as the label of "La139Di").
  bool IsBlankLabel(const std::string& label, const std::string& shortName) {
    if (label.empty() || SpellingKey(label) == SpellingKey(shortName)) return true;
    const TChannelName& parsedLabel = Parsed(label);
    const TChannelName& parsedShort = Parsed(shortName);
    return parsedLabel.ReporterKind == TReporterKind::Metal && parsedShort.ReporterKind == TReporterKind::Metal &&
           parsedLabel.Reporter == parsedShort.Reporter && !parsedLabel.MassSuffix.empty();
  }

  void AddFixes(TDifference& difference, const std::string& channel, const std::string& reasonHead) {
    difference.Suggestion = difference.Names.front();
    const size_t usual = difference.NameFiles.front().size();
    for (size_t n = 1; n < difference.Names.size(); ++n) {
      const std::string& from = difference.Names[n];
      // The mass reader's own channel name is what its software and the instrument expect.
      if (difference.Field == TNameField::Short && Parsed(from).MetalForm == TMetalForm::MetalOnly) continue;
      if (difference.Field == TNameField::Long && !channel.empty() && IsBlankLabel(from, channel)) {
        difference.Fixes.push_back(MissingLabelFix(channel, difference.Suggestion, usual, from, difference.NameFiles[n].size()));
        continue;
      }
      difference.Fixes.push_back({difference.Kind, difference.Field, channel, from, difference.Suggestion,
                                  reasonHead + Quoted(from) + " is " + Quoted(difference.Suggestion) + InFiles(usual)});
    }
  }

  // One identity shared by every name, or "".
  std::string CommonIdentity(const std::vector<std::string>& names) {
    const std::string identity = Parsed(names.front()).Identity();
    if (identity.empty()) return {};
    for (const std::string& name : names) {
      if (Parsed(name).Identity() != identity) return {};
    }
    return identity;
  }

  bool ReportersDiffer(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return Parsed(name).ReporterText != Parsed(names.front()).ReporterText; });
  }

  bool IsPreferredReporter(const std::string& name) {
    const TChannelName& parsed = Parsed(name);
    return parsed.ReporterText == parsed.Reporter;
  }

  void RefineLabels() {
    for (TDifference& difference : panel_.Differences) {
      if (difference.Kind != TDifferenceKind::Label) continue;
      const std::string& channel = difference.ShortName;
      std::vector<std::string> labels;
      bool anyBlank = false;
      for (const std::string& name : difference.Names) {
        if (IsBlankLabel(name, channel)) {
          anyBlank = true;
        } else {
          labels.push_back(name);
        }
      }
      if (anyBlank && labels.size() == 1) {
        MissingLabel(difference, labels.front());
        continue;
      }
      // The labels are judged without the files that give none (an unstained control), so a
      // synonym in a stained tube is still suggested; the blanks are then filled with the
      // suggestion as missing labels.
      if (labels.size() < 2 || CommonIdentity(labels).empty()) continue;
      const bool markersDiffer = std::any_of(labels.begin(), labels.end(), [&](const std::string& name) {
        return SpellingKey(Parsed(name).Marker) != SpellingKey(Parsed(labels.front()).Marker);
      });
      const auto blank = [&](const std::string& name) { return IsBlankLabel(name, channel); };
      if (markersDiffer) {
        difference.Kind = TDifferenceKind::Synonym;
        SortForms(
            difference,
            [&](const std::string& name) {
              const std::string& marker = Parsed(name).Marker;
              return vocabulary_.Marker(marker) == marker;
            },
            blank);
        AddFixes(difference, channel, "synonym: ");
      } else if (ReportersDiffer(labels)) {
        difference.Kind = TDifferenceKind::ReporterSpelling;
        SortForms(difference, [&](const std::string& name) { return IsPreferredReporter(name); }, blank);
        AddFixes(difference, channel, "reporter spelling: ");
      } else {
        continue;
      }
      covered_.insert(labels.begin(), labels.end());
    }
  }

  void MissingLabel(TDifference& difference, const std::string& label) {
    difference.Kind = TDifferenceKind::MissingLabel;
    SortForms(difference, [&](const std::string& name) { return name == label; });
    // The label first, whatever the count: it is the only name that is one.
    const auto at = std::find(difference.Names.begin(), difference.Names.end(), label) - difference.Names.begin();
    std::rotate(difference.Names.begin(), difference.Names.begin() + at, difference.Names.begin() + at + 1);
    std::rotate(difference.NameFiles.begin(), difference.NameFiles.begin() + at, difference.NameFiles.begin() + at + 1);
    difference.Suggestion = label;
    const size_t labelled = difference.NameFiles.front().size();
    for (size_t n = 1; n < difference.Names.size(); ++n) {
      difference.Fixes.push_back(
          MissingLabelFix(difference.ShortName, label, labelled, difference.Names[n], difference.NameFiles[n].size()));
    }
  }

  static TFix MissingLabelFix(const std::string& channel, const std::string& label, size_t labelled,
                              const std::string& from, size_t unlabelled) {
    return {TDifferenceKind::MissingLabel, TNameField::Long, channel, from, label,
            "missing label: " + Quoted(channel) + " is labelled " + Quoted(label) + InFiles(labelled) + ", " +
                (from.empty() ? "unlabelled" : Quoted(from)) + InFiles(unlabelled)};
  }

  struct TChange {
    std::string What;  // "decoration (v)" or "case"
    std::string Mark;  // the decoration, trimmed: "(v)"
    std::string First;   // the decorated form, or the first in byte order
    std::string Second;  // the other form
    std::vector<size_t> FirstFiles;
    std::vector<size_t> SecondFiles;
    bool AlsoCase = false;  // a decoration, and the rest differs in letter case only
    std::vector<std::pair<std::string, size_t>> Blanks;  // blank labels beside, with their file counts
  };

  // The one change between the two labels of a channel, when it is a decoration or case.
  // Files that give the channel no label (an unstained control) stand aside: they are filled
  // as missing labels. A run that decorates every label may also write one marker in another
  // case ("163Dy_CC3 (v)" against "163Dy_cC3"); that channel belongs to the decoration's
  // pattern, as aligning it to the usual form is still a choice between written labels.
  std::optional<TChange> ChangeOf(const TDifference& difference) {
    if (difference.Kind != TDifferenceKind::Label) return std::nullopt;
    std::vector<size_t> labels;
    std::vector<std::pair<std::string, size_t>> blanks;
    for (size_t n = 0; n < difference.Names.size(); ++n) {
      if (IsBlankLabel(difference.Names[n], difference.ShortName)) {
        blanks.emplace_back(difference.Names[n], difference.NameFiles[n].size());
      } else {
        labels.push_back(n);
      }
    }
    if (labels.size() != 2) return std::nullopt;
    const std::string* names[2] = {&difference.Names[labels[0]], &difference.Names[labels[1]]};
    const std::vector<size_t>* files[2] = {&difference.NameFiles[labels[0]], &difference.NameFiles[labels[1]]};
    for (size_t n = 0; n < 2; ++n) {
      const TChannelName& decorated = Parsed(*names[n]);
      const std::string& other = *names[1 - n];
      if (!decorated.Decoration.empty() && SameText(decorated.Undecorated, other)) {
        const std::string mark(Trim(decorated.Decoration));
        return TChange{"decoration " + mark, mark, *names[n], other, *files[n], *files[1 - n],
                       decorated.Undecorated != other, std::move(blanks)};
      }
    }
    if (SameText(*names[0], *names[1])) {
      const size_t first = *names[0] < *names[1] ? 0 : 1;
      return TChange{"case", "", *names[first], *names[1 - first], *files[first], *files[1 - first], false,
                     std::move(blanks)};
    }
    return std::nullopt;
  }

  void FindPatterns() {
    using TSignature = std::tuple<std::string, std::vector<size_t>, std::vector<size_t>>;
    std::map<TSignature, std::vector<size_t>> bySignature;
    std::vector<TSignature> order;
    std::map<size_t, TChange> changes;
    for (size_t d = 0; d < panel_.Differences.size(); ++d) {
      std::optional<TChange> change = ChangeOf(panel_.Differences[d]);
      if (!change) continue;
      TSignature signature{change->What, change->FirstFiles, change->SecondFiles};
      if (!bySignature.contains(signature)) order.push_back(signature);
      bySignature[signature].push_back(d);
      changes.emplace(d, std::move(*change));
    }
    constexpr size_t kFewestChannels = 3;
    for (const TSignature& signature : order) {
      const std::vector<size_t>& members = bySignature.at(signature);
      if (members.size() < kFewestChannels) continue;
      // The example shown is a channel with the pattern's change alone, where there is one.
      const auto plain = std::find_if(members.begin(), members.end(), [&](size_t d) { return !changes.at(d).AlsoCase; });
      const TChange& example = changes.at(plain == members.end() ? members.front() : *plain);
      // Most files decide; on a tie the undecorated form (a decoration changes nothing
      // measured) and, for case, the first in byte order.
      const bool decoration = example.What != "case";
      const bool toFirst = example.FirstFiles.size() != example.SecondFiles.size()
                               ? example.FirstFiles.size() > example.SecondFiles.size()
                               : !decoration;
      TDifference pattern;
      pattern.Kind = TDifferenceKind::Pattern;
      pattern.Field = TNameField::Long;
      const std::vector<size_t>& usualFiles = toFirst ? example.FirstFiles : example.SecondFiles;
      const std::vector<size_t>& otherFiles = toFirst ? example.SecondFiles : example.FirstFiles;
      pattern.Names = {toFirst ? example.First : example.Second, toFirst ? example.Second : example.First};
      pattern.NameFiles = {usualFiles, otherFiles};
      const std::string channels = std::to_string(members.size()) + " channels";
      if (!decoration) {
        pattern.Detail = "the labels of " + channels + InFiles(otherFiles.size()) + " take the letter case" +
                         InFiles(usualFiles.size()) + " use";
      } else {
        pattern.Detail = Quoted(example.Mark) + (toFirst ? " is added to" : " is removed from") + " the labels of " +
                         channels + InFiles(otherFiles.size()) + ", as " + std::to_string(usualFiles.size()) +
                         (usualFiles.size() == 1 ? " file has" : " files have") + " them";
      }
      for (const size_t d : members) {
        const TChange& change = changes.at(d);
        const std::string& channel = panel_.Differences[d].ShortName;
        const std::string& to = toFirst ? change.First : change.Second;
        const std::string& from = toFirst ? change.Second : change.First;
        pattern.Channels.push_back(channel);
        const std::string alsoCase = change.AlsoCase ? "; its letter case as" + InFiles(usualFiles.size()) : "";
        pattern.Fixes.push_back(
            {TDifferenceKind::Pattern, TNameField::Long, channel, from, to, "pattern: " + pattern.Detail + alsoCase});
        for (const auto& [blank, count] : change.Blanks) {
          pattern.Fixes.push_back(MissingLabelFix(channel, to, usualFiles.size(), blank, count));
        }
        covered_.insert(from);
        covered_.insert(to);
        dropped_[d] = true;
      }
      replacement_[members.front()] = std::move(pattern);
      dropped_[members.front()] = false;
    }
  }

  void Start() {
    dropped_.assign(panel_.Differences.size(), false);
    replacement_.assign(panel_.Differences.size(), std::nullopt);
    added_.clear();
  }

  // The Label differences again, with each parameter under the short name suggested for it.
  void RekeyLabels() {
    std::map<std::string, std::string> suggestedShort;
    for (const TDifference& difference : panel_.Differences) {
      for (const TFix& fix : difference.Fixes) {
        if (fix.Field == TNameField::Short) suggestedShort.try_emplace(fix.From, fix.To);
      }
    }
    std::vector<std::string> channels;
    std::map<std::string, std::vector<std::string>> labelOrder;             // channel -> labels, first seen
    std::map<std::string, std::map<std::string, std::set<size_t>>> labels;  // channel -> label -> files
    std::map<std::pair<std::string, std::string>, size_t> uses;
    for (size_t f = 0; f < panel_.Files.size(); ++f) {
      for (const TPanelParameter& par : panel_.Files[f].Parameters) {
        const auto hit = suggestedShort.find(par.ShortName);
        const std::string& channel = hit == suggestedShort.end() ? par.ShortName : hit->second;
        if (!labels.contains(channel)) channels.push_back(channel);
        auto& files = labels[channel][par.LongName];
        if (files.empty()) labelOrder[channel].push_back(par.LongName);
        files.insert(f);
        ++uses[{channel, par.LongName}];
      }
    }
    std::vector<TDifference> rekeyed;
    for (const std::string& channel : channels) {
      const auto& names = labels.at(channel);
      if (names.size() < 2 || !DiffersBetweenFiles(names)) continue;
      TDifference difference;
      difference.Kind = TDifferenceKind::Label;
      difference.Field = TNameField::Long;
      difference.ShortName = channel;
      difference.Names = labelOrder.at(channel);
      std::stable_sort(difference.Names.begin(), difference.Names.end(), [&](const std::string& a, const std::string& b) {
        return uses.at({channel, a}) > uses.at({channel, b});
      });
      for (const std::string& name : difference.Names) {
        const auto& files = names.at(name);
        difference.NameFiles.emplace_back(files.begin(), files.end());
      }
      rekeyed.push_back(std::move(difference));
    }
    std::erase_if(panel_.Differences, [](const TDifference& difference) { return difference.Kind == TDifferenceKind::Label; });
    const auto at = std::find_if(panel_.Differences.begin(), panel_.Differences.end(), [](const TDifference& difference) {
      return difference.Kind != TDifferenceKind::Spelling && difference.Kind != TDifferenceKind::ReporterSpelling;
    });
    panel_.Differences.insert(at, std::make_move_iterator(rekeyed.begin()), std::make_move_iterator(rekeyed.end()));
  }

  void RefineSpellings(TNameField field) {
    for (size_t d = 0; d < panel_.Differences.size(); ++d) {
      TDifference& difference = panel_.Differences[d];
      if (difference.Kind != TDifferenceKind::Spelling || difference.Field != field || dropped_[d] || replacement_[d]) {
        continue;
      }
      if (difference.Field == TNameField::Long && IsSubset(difference.Names, covered_)) {
        dropped_[d] = true;
        continue;
      }
      if (CommonIdentity(difference.Names).empty() || !ReportersDiffer(difference.Names)) continue;
      difference.Kind = TDifferenceKind::ReporterSpelling;
      difference.Fixes.clear();
      SortForms(difference, [&](const std::string& name) { return IsPreferredReporter(name); });
      AddFixes(difference, "", "reporter spelling: ");
    }
  }

  // Short names of one channel written in forms whose spelling keys differ ("176Yb_CD45",
  // "CD45(Yb176)Di"): the spelling differences cannot see them as one.
  void AddShortNameClusters() {
    std::vector<std::string> identities;
    std::map<std::string, std::map<std::string, std::set<size_t>>> clusters;  // identity -> name -> files
    for (size_t f = 0; f < panel_.Files.size(); ++f) {
      for (const TPanelParameter& par : panel_.Files[f].Parameters) {
        const TChannelName& parsed = Parsed(par.ShortName);
        if (!parsed.HasReporter()) continue;
        const std::string identity = parsed.Identity();
        if (!clusters.contains(identity)) identities.push_back(identity);
        clusters[identity][par.ShortName].insert(f);
      }
    }
    for (const std::string& identity : identities) {
      const auto& names = clusters.at(identity);
      if (names.size() < 2 || !DiffersBetweenFiles(names)) continue;
      std::set<std::string> keys;
      for (const auto& [name, files] : names) keys.insert(SpellingKey(name));
      if (keys.size() < 2) continue;  // one spelling key: RefineSpellings saw it
      TDifference difference;
      difference.Kind = TDifferenceKind::ReporterSpelling;
      difference.Field = TNameField::Short;
      for (const auto& [name, files] : names) {
        difference.Names.push_back(name);
        difference.NameFiles.emplace_back(files.begin(), files.end());
      }
      SortForms(difference, [&](const std::string& name) { return IsPreferredReporter(name); });
      AddFixes(difference, "", "reporter spelling: ");
      if (difference.Fixes.empty()) continue;
      const std::set<std::string> covers(difference.Names.begin(), difference.Names.end());
      for (size_t d = 0; d < panel_.Differences.size(); ++d) {
        const TDifference& other = panel_.Differences[d];
        const bool shortNames = other.Kind == TDifferenceKind::ShortName ||
                                ((other.Kind == TDifferenceKind::Spelling || other.Kind == TDifferenceKind::ReporterSpelling) &&
                                 other.Field == TNameField::Short);
        if (shortNames && IsSubset(other.Names, covers)) dropped_[d] = true;
      }
      added_.push_back(std::move(difference));
    }
  }

  // True when two files name the channel differently; names alike within each file are no
  // difference a rename across files would remove.
  static bool DiffersBetweenFiles(const std::map<std::string, std::set<size_t>>& names) {
    std::map<size_t, std::set<std::string>> namesOfFile;
    for (const auto& [name, files] : names) {
      for (const size_t file : files) namesOfFile[file].insert(name);
    }
    return std::any_of(namesOfFile.begin(), namesOfFile.end(),
                       [&](const auto& entry) { return entry.second != namesOfFile.begin()->second; });
  }

  // The differences in their first order, refined, with the new ones before the layouts.
  void Rebuild() {
    std::vector<TDifference> result;
    std::vector<TDifference> layouts;
    for (size_t d = 0; d < panel_.Differences.size(); ++d) {
      if (dropped_[d]) continue;
      TDifference& difference = replacement_[d] ? *replacement_[d] : panel_.Differences[d];
      (difference.Kind == TDifferenceKind::Layout ? layouts : result).push_back(std::move(difference));
    }
    for (TDifference& difference : added_) result.push_back(std::move(difference));
    for (TDifference& difference : layouts) result.push_back(std::move(difference));
    panel_.Differences = std::move(result);
  }

  TPanel& panel_;
  const TVocabulary& vocabulary_;
  std::map<std::string, TChannelName> parsed_;
  std::vector<bool> dropped_;
  std::vector<std::optional<TDifference>> replacement_;
  std::vector<TDifference> added_;
  std::set<std::string> covered_;  // long names a refined per-channel difference reports
};

}  // namespace

void AddNameDifferences(TPanel& panel, const TVocabulary& vocabulary) { TNameAnalysis(panel, vocabulary).Run(); }
