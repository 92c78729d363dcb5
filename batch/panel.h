// The panel across many files: the names of dataset 0 of each file, read from its HEADER
// and TEXT only; the files grouped by their ordered short names; the differences between
// the groups by kind; and a suggested name for every spelling that differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fcs/pretext.h"
#include "fcs/save.h"

// A parameter's names, $PnN and $PnS ("" when absent): the same pair the save takes.
using TPanelParameter = TNameRow;

// One file as the panel read it. Parameters[i] is parameter number i + 1.
struct TPanelFile {
  std::string Path;      // as given or found
  std::string Relative;  // the path below the folder it was found in, or the file name
  std::vector<TPanelParameter> Parameters;
  std::string Error;                  // why it could not be read; empty when it was
  std::vector<std::string> Messages;  // what the library reported while reading it
  TTolerances Tolerances = {};        // the reading rules past the standard its TEXT needed
  char DataType = 0;                  // dataset 0's $DATATYPE, for the time-channel rule
  std::vector<std::string> AlsoAt;    // other paths given that reach this same file
  // A file at the save's temporary name beside it (left by a save that was killed, or
  // another save's file in progress): saving this file fails until it is moved away.
  std::string Leftover;

  bool Failed() const { return !Error.empty(); }
};

// Files that share one exact ordered list of short names.
struct TPanelGroup {
  std::vector<std::string> ShortNames;
  std::vector<size_t> Files;  // indices into TPanel::Files, in file order
};

enum class TDifferenceKind {
  Spelling,   // names equal once ASCII case, spaces, '-' and '_' are ignored
  Label,      // one short name under different long names
  ShortName,  // one long name under different short names
  Layout,     // another number or order of channels: no rename fixes it
  // The kinds the vocabulary tells apart (a panel built without one has none of them):
  Synonym,           // one channel's marker named by synonyms ("PD-1" / "CD279")
  ReporterSpelling,  // one dye or metal spelled otherwise ("PE Cy7" / "PE-Cy7", "176Yb_CD45" / "CD45(Yb176)Di")
  MissingLabel,      // a channel with no label (or its short name again) in some files, one label in all others
  Pattern,           // one label change (a decoration, letter case) over many channels between two groups of files
};

enum class TNameField { Short, Long };

// One rename a difference suggests: the parameters named From get To. A long-name fix
// holds for the parameters whose suggested short name is Channel only, or for every
// parameter when Channel is "" (as short-name fixes always do).
struct TFix {
  TDifferenceKind Kind = TDifferenceKind::Spelling;  // of the difference that suggests it
  TNameField Field = TNameField::Short;
  std::string Channel;
  std::string From;
  std::string To;
  std::string Reason;  // one line a user reads beside the suggestion

  bool operator==(const TFix&) const = default;
};

struct TDifference {
  TDifferenceKind Kind = TDifferenceKind::Spelling;
  TNameField Field = TNameField::Short;  // the names that differ (a Layout has none)
  // What the differing names share, each "" where it is not what they share:
  std::string SpellingKey;  // the spelling key of every name (Spelling, and the ReporterSpelling found among them)
  std::string ShortName;    // the channel whose long names differ (Label, Synonym, MissingLabel, ReporterSpelling of labels)
  std::string LongName;     // the long name whose short names differ (ShortName)
  // The names that differ, most common first, each with the files that use it.
  std::vector<std::string> Names;
  std::vector<std::vector<size_t>> NameFiles;
  // Spelling, ReporterSpelling, Synonym, MissingLabel: the name suggested for the others:
  // the form most files use (ties: the vocabulary's preferred form, then byte order).
  std::string Suggestion;
  // How the files differ, where the names alone do not say it (Layout: e.g. "12 channels,
  // the first group has 14"; Pattern: the change); else "".
  std::string Detail;
  std::optional<size_t> Group;        // the group that differs from the first (Layout only)
  std::vector<std::string> Channels;  // the channels whose long names it covers (Pattern only)
  std::vector<TFix> Fixes;            // the renames suggested; none for Label, ShortName, Layout
};

struct TPanel {
  std::vector<TPanelFile> Files;
  std::vector<TPanelGroup> Groups;  // most files first; readable files only
  std::vector<TDifference> Differences;
  std::vector<std::string> VocabularyFiles;  // the vocabulary's files the differences were found with
};

// A file named by the user, or found in a folder the user named.
struct TFoundFile {
  std::string Path;
  std::string Relative;  // below that folder, or the file's own name
  std::string Error;     // why the search could not read it (a folder it could not list)
  std::vector<std::string> AlsoAt;  // other paths given that reach the same file
};

// The files of paths in order: a file as given (whatever it holds, so that one that
// cannot be read is still listed); a folder searched recursively, in path order, for
// regular files that begin as the files the library opens do ("FCS" or "ACS",
// THeader::HasMagic), passing over the temporary files of saves ("*.tmp"), and listing
// every file or folder in it that cannot be read (as failed). A path that does not exist
// is listed as a file. A file reached by two paths (a link, a
// folder given twice, a hard link) is listed once, at the first, with the others in AlsoAt.
std::vector<TFoundFile> FindFcsFiles(const std::vector<std::string>& paths);

// The temporary name a save of path writes, when something stands there already (and the
// save would fail); else "".
std::string SaveLeftover(const std::string& path);

// Dataset 0's names, read without the events. Never throws: a file that cannot be opened,
// is no FCS file or is damaged comes back Failed with the reason, and the library's
// messages are kept with the file.
TPanelFile ReadPanelFile(const TFoundFile& file);

// Called after each file with the count done and the total; returning false stops the
// reading, and the panel then holds the files read so far.
using TPanelProgress = std::function<bool(size_t done, size_t total)>;

class TVocabulary;

// Reads every file and builds the panel from them.
TPanel ReadPanel(const std::vector<TFoundFile>& files, const TPanelProgress& progress = {});
TPanel ReadPanel(const std::vector<TFoundFile>& files, const TVocabulary& vocabulary,
                 const TPanelProgress& progress = {});

// Groups and differences of files read already; with a vocabulary, also the kinds of
// difference it tells apart, each with its fixes.
TPanel BuildPanel(std::vector<TPanelFile> files);
TPanel BuildPanel(std::vector<TPanelFile> files, const TVocabulary& vocabulary);

// The name with ASCII case, spaces, '-' and '_' ignored: "HLA-DR" and "hla dr" give "HLADR".
std::string SpellingKey(std::string_view name);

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
