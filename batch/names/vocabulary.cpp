#include "batch/names/vocabulary.h"


#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "batch/text/lines.h"
#include "batch/names/spellingkey.h"
#include "fcs/os/places.h"
#include "fcs/os/utf8path.h"
#include "numeric/common.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kLargestVocabulary = int64_t{1} << 20;

enum class TSection { None, Dyes, Markers, Elements, Decorations, NonMarkers };

// One file's entries, checked whole before any of them is added.
struct TFileEntries {
  std::vector<std::vector<std::string>> Dyes;
  std::vector<std::vector<std::string>> Markers;
  std::vector<std::pair<std::string, std::vector<int32_t>>> Elements;
  std::vector<std::string> Decorations;
  std::vector<std::string> NonMarkers;
};

std::vector<std::string> SplitSet(std::string_view line) {
  std::vector<std::string> names;
  size_t start = 0;
  while (true) {
    const size_t bar = line.find('|', start);
    const std::string_view name = Trim(line.substr(start, bar == std::string_view::npos ? line.npos : bar - start));
    names.emplace_back(name);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return names;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool IsSymbol(std::string_view word) {
  if (word.empty() || word.size() > 3 || word[0] < 'A' || word[0] > 'Z') return false;
  return std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

class TFileParser {
public:
  explicit TFileParser(const std::string& source) : fail_(LineError(source)) {}

  TFileEntries Parse(std::string_view text) {
    ForEachLine(text, [&](int64_t lineNumber, std::string_view line) { ParseLine(lineNumber, Trim(line)); });
    return std::move(entries_);
  }

private:
  void ParseLine(int64_t lineNumber, std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    if (line.front() == '[') {
      section_ = SectionOf(lineNumber, line);
      return;
    }
    switch (section_) {
      case TSection::None: fail_(lineNumber, "an entry before the first section (e.g. [dyes])");
      case TSection::Dyes: AddSet(lineNumber, line, entries_.Dyes, dyeLines_, "dyes"); break;
      case TSection::Markers: AddSet(lineNumber, line, entries_.Markers, markerLines_, "marker synonyms"); break;
      case TSection::Elements: entries_.Elements.push_back(Element(lineNumber, line)); break;
      case TSection::Decorations: entries_.Decorations.emplace_back(line); break;
      case TSection::NonMarkers: entries_.NonMarkers.push_back(NonMarker(lineNumber, line)); break;
    }
  }

  TSection SectionOf(int64_t lineNumber, std::string_view line) const {
    if (line == "[dyes]") return TSection::Dyes;
    if (line == "[markers]") return TSection::Markers;
    if (line == "[elements]") return TSection::Elements;
    if (line == "[decorations]") return TSection::Decorations;
    if (line == "[non-markers]") return TSection::NonMarkers;
    fail_(lineNumber, "unknown section " + std::string(line) + "; the sections are [dyes], [markers], [elements], "
                      "[decorations] and [non-markers]");
  }

  // Sets are disjoint: a name that two sets share would make the suggestion depend on which
  // set was read first.
  void AddSet(int64_t lineNumber, std::string_view line, std::vector<std::vector<std::string>>& sets,
              std::map<std::string, std::pair<int64_t, std::string>>& lineOfKey, const std::string& what) {
    std::vector<std::string> names = SplitSet(line);
    for (const std::string& name : names) {
      if (SpellingKey(name).empty()) fail_(lineNumber, "an empty name in the " + what);
      const auto [hit, added] = lineOfKey.try_emplace(SpellingKey(name), lineNumber, name);
      if (added || hit->second.first == lineNumber) continue;
      fail_(lineNumber, "\"" + name + "\" here and \"" + hit->second.second + "\" on line " +
                            std::to_string(hit->second.first) + " are one name in two sets of " + what +
                            "; a name belongs to one set only");
    }
    sets.push_back(std::move(names));
  }

  std::string NonMarker(int64_t lineNumber, std::string_view line) const {
    if (line.find('|') != std::string_view::npos) fail_(lineNumber, "one name per line in the non-markers");
    if (SpellingKey(line).empty()) fail_(lineNumber, "an empty name in the non-markers");
    return std::string(line);
  }

  std::pair<std::string, std::vector<int32_t>> Element(int64_t lineNumber, std::string_view line) const {
    const std::vector<std::string_view> words = Words(line);
    if (!IsSymbol(words.front())) {
      fail_(lineNumber, "\"" + std::string(words.front()) + "\" is no element symbol (e.g. Yb, La, Y)");
    }
    if (words.size() < 2) fail_(lineNumber, "the element " + std::string(words.front()) + " has no isotope masses");
    std::vector<int32_t> masses;
    for (size_t w = 1; w < words.size(); ++w) {
      int32_t mass = 0;
      const auto parsed = std::from_chars(words[w].data(), words[w].data() + words[w].size(), mass);
      if (parsed.ec != std::errc() || parsed.ptr != words[w].data() + words[w].size() || mass < 1 || mass > 300) {
        fail_(lineNumber, "\"" + std::string(words[w]) + "\" is no isotope mass number (1 to 300)");
      }
      masses.push_back(mass);
    }
    return {std::string(words.front()), std::move(masses)};
  }

  TLineError fail_;
  TSection section_ = TSection::None;
  TFileEntries entries_;
  std::map<std::string, std::pair<int64_t, std::string>> dyeLines_;  // key -> line and name
  std::map<std::string, std::pair<int64_t, std::string>> markerLines_;
};

}  // namespace

void TVocabulary::Add(std::string_view text, const std::string& source) {
  const TFileEntries entries = TFileParser(source).Parse(text);
  Merge(dyes_, entries.Dyes);
  Merge(markers_, entries.Markers);
  for (const auto& [symbol, masses] : entries.Elements) elements_[symbol] = masses;
  for (const std::string& decoration : entries.Decorations) {
    if (std::find(decorations_.begin(), decorations_.end(), decoration) == decorations_.end()) {
      decorations_.push_back(decoration);
    }
  }
  for (const std::string& name : entries.NonMarkers) nonMarkers_.insert(SpellingKey(name));
  sources_.push_back(source);
}

bool TVocabulary::IsNonMarker(std::string_view name) const {
  const std::string key = SpellingKey(name);
  return !key.empty() && nonMarkers_.contains(key);
}

void TVocabulary::AddFile(const std::string& path) { Add(ReadTextFile(path, kLargestVocabulary), path); }

void TVocabulary::Merge(TSets& into, const std::vector<std::vector<std::string>>& sets) {
  for (const std::vector<std::string>& set : sets) {
    // A later set replaces every earlier one it shares a name with.
    std::set<size_t> replaced;
    for (const std::string& name : set) {
      const auto hit = into.SetOfKey.find(SpellingKey(name));
      if (hit != into.SetOfKey.end()) replaced.insert(hit->second);
    }
    for (const size_t old : replaced) {
      for (const std::string& name : into.Sets[old]) into.SetOfKey.erase(SpellingKey(name));
      into.Sets[old].clear();
    }
    const size_t index = into.Sets.size();
    into.Sets.push_back(set);
    for (const std::string& name : set) into.SetOfKey[SpellingKey(name)] = index;
  }
}

std::optional<std::string> TVocabulary::Find(const TSets& sets, std::string_view name) {
  const auto hit = sets.SetOfKey.find(SpellingKey(name));
  if (hit == sets.SetOfKey.end()) return std::nullopt;
  return sets.Sets[hit->second].front();
}

std::string TVocabulary::Marker(std::string_view name) const {
  return Find(markers_, name).value_or(std::string(name));
}

bool TVocabulary::IsIsotope(std::string_view symbol, int32_t mass) const {
  const auto hit = elements_.find(std::string(symbol));
  return hit != elements_.end() && std::find(hit->second.begin(), hit->second.end(), mass) != hit->second.end();
}

std::string ShippedVocabularyFolder() {
  const std::string shipped = ShippedDataFolder();
  if (shipped.empty()) return {};
  return Utf8FromPath(PathFromUtf8(shipped) / "vocabulary");
}

std::string UserVocabularyFile() {
  const TUserFolder config = UserConfigFolder();
  if (config.Path.empty()) return {};
  return Utf8FromPath(PathFromUtf8(config.Path) / "tolvink" / "vocabulary.txt");
}

TVocabularyPlaces DefaultVocabularyPlaces(std::vector<std::string> files) {
  return {ShippedVocabularyFolder(), UserVocabularyFile(), std::move(files)};
}

TVocabulary LoadVocabulary(const TVocabularyPlaces& places) {
  TVocabulary vocabulary;
  std::error_code error;
  if (!places.ShippedFolder.empty() && fs::is_directory(PathFromUtf8(places.ShippedFolder), error)) {
    std::vector<std::string> shipped;
    for (const fs::directory_entry& entry : fs::directory_iterator(PathFromUtf8(places.ShippedFolder), error)) {
      if (entry.path().extension() == ".txt") shipped.push_back(Utf8FromPath(entry.path()));
    }
    std::sort(shipped.begin(), shipped.end());
    for (const std::string& path : shipped) vocabulary.AddFile(path);
  }
  if (!places.UserFile.empty() && fs::exists(PathFromUtf8(places.UserFile), error)) {
    vocabulary.AddFile(places.UserFile);
  }
  for (const std::string& path : places.Files) vocabulary.AddFile(path);
  return vocabulary;
}
