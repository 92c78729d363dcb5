// What Tolvink knows of cytometry names: dyes and their spellings, the elements and isotope
// masses that mass cytometry uses as reporters, marker synonyms, and decorations. The
// knowledge is data, read from plain text files (share/tolvink/vocabulary/*.txt as
// installed), so that a lab extends it without a new build.
//
// A vocabulary file holds sections, each opened by a line "[dyes]", "[markers]",
// "[elements]" or "[decorations]"; '#' begins a comment line and blank lines are skipped.
//   [dyes], [markers]  one set per line: the preferred name, then other names, " | " between
//                      them. Names are compared by SpellingKey; within one file a name may
//                      belong to one set only.
//   [elements]         a symbol (its case counts) and its isotope mass numbers: "Yb 171 176".
//   [decorations]      text a name may end with that changes nothing it measures: "(v)".
//   [non-markers]      a channel that measures no marker (scatter, time, event length, DNA,
//                      beads): one name per line, compared by SpellingKey: "FSC", "DNA1".
// Files are added in order, and an entry of a later file wins: a dye or marker set replaces
// every earlier set sharing a name with it, an element line replaces that element's masses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class TVocabulary {
public:
  // Adds the entries of one file's text. Throws EBatchError("<source> line N: ...") for a
  // line outside a section, an unknown section, a malformed element line, or a name that
  // two sets of the file share (naming both lines); the vocabulary is then unchanged.
  void Add(std::string_view text, const std::string& source);
  // Add of the file at path (a text file of at most 1 MiB); throws as ReadTextFile does.
  void AddFile(const std::string& path);

  // The files added, in order.
  const std::vector<std::string>& Sources() const { return sources_; }

  // The preferred name of the dye spelled name, or nullopt.
  std::optional<std::string> Dye(std::string_view name) const { return Find(dyes_, name); }
  // The preferred name of the marker name (itself when it is in no set).
  std::string Marker(std::string_view name) const;
  // True when name is known as a marker synonym's, so it and its set differ from a spelling.
  bool HasMarker(std::string_view name) const { return Find(markers_, name).has_value(); }
  // True when symbol (exact case) is an element with an isotope of mass number mass.
  bool IsIsotope(std::string_view symbol, int32_t mass) const;
  const std::vector<std::string>& Decorations() const { return decorations_; }
  // True when name (by SpellingKey) is listed as a channel that measures no marker.
  bool IsNonMarker(std::string_view name) const;

private:
  struct TSets {
    std::vector<std::vector<std::string>> Sets;  // each set's names, the preferred first
    std::map<std::string, size_t> SetOfKey;      // spelling key -> index into Sets
  };
  static void Merge(TSets& into, const std::vector<std::vector<std::string>>& sets);
  static std::optional<std::string> Find(const TSets& sets, std::string_view name);

  std::vector<std::string> sources_;
  TSets dyes_;
  TSets markers_;
  std::map<std::string, std::vector<int32_t>> elements_;
  std::vector<std::string> decorations_;
  std::set<std::string> nonMarkers_;  // spelling keys
};

// Where the vocabulary files are: the shipped folder, the user's file and the files named
// for one run, added in that order (so the user's entries win over the shipped ones).
struct TVocabularyPlaces {
  std::string ShippedFolder;  // every *.txt in it, in name order; "" or missing for none
  std::string UserFile;       // added when it exists; "" for none
  std::vector<std::string> Files;  // each must exist
};

// The shipped folder beside the running program: <program's folder>/../share/tolvink/vocabulary,
// which is where an installed program and one run from its build tree both find it; "" when
// the program's folder cannot be told.
std::string ShippedVocabularyFolder();
// $XDG_CONFIG_HOME/tolvink/vocabulary.txt, else ~/.config/tolvink/vocabulary.txt; "" when
// neither variable is set.
std::string UserVocabularyFile();
// The places a program uses: the shipped folder, the user's file, and files.
TVocabularyPlaces DefaultVocabularyPlaces(std::vector<std::string> files = {});

// The vocabulary of places. Throws EBatchError for a file that cannot be read or is
// malformed, naming it.
TVocabulary LoadVocabulary(const TVocabularyPlaces& places);
