// The panel across many files: the names of dataset 0 of each file, read from its HEADER
// and TEXT only; the files grouped by their ordered short names; the differences between
// the groups by kind; and a suggested name for every spelling that differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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
};

enum class TNameField { Short, Long };

struct TDifference {
  TDifferenceKind Kind = TDifferenceKind::Spelling;
  TNameField Field = TNameField::Short;  // the names that differ (Spelling only)
  // Spelling: the spelling key; Label: the short name; ShortName: the long name;
  // Layout: "" (Detail says how the group differs).
  std::string Shared;
  // The names that differ, most common first, each with the files that use it.
  std::vector<std::string> Names;
  std::vector<std::vector<size_t>> NameFiles;
  std::string Suggestion;  // Spelling: the most common spelling
  std::string Detail;      // Layout: e.g. "12 channels, the first group has 14"
  size_t Group = 0;        // Layout: the group that differs from the first
};

struct TPanel {
  std::vector<TPanelFile> Files;
  std::vector<TPanelGroup> Groups;  // most files first; readable files only
  std::vector<TDifference> Differences;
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
// regular files that begin with "FCS", passing over the temporary files of saves
// ("*.tmp"), and listing every file or folder in it that cannot be read (as failed). A
// path that does not exist is listed as a file. A file reached by two paths (a link, a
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

// Reads every file and builds the panel from them.
TPanel ReadPanel(const std::vector<TFoundFile>& files, const TPanelProgress& progress = {});

// Groups and differences of files read already.
TPanel BuildPanel(std::vector<TPanelFile> files);

// The name with ASCII case, spaces, '-' and '_' ignored: "HLA-DR" and "hla dr" give "HLADR".
std::string SpellingKey(std::string_view name);

// The suggested spelling of every name the files spell otherwise, looked up by the name's
// SpellingKey, since every parameter of every file asks.
class TSuggestions {
public:
  explicit TSuggestions(const TPanel& panel);
  // name with its spelling replaced by the suggestion of its cluster; "" stays "".
  std::string Short(const std::string& name) const { return Of(short_, name); }
  std::string Long(const std::string& name) const { return Of(long_, name); }
  // True when long names of this spelling key differ in spelling between the files.
  bool HasLong(const std::string& key) const { return long_.contains(key); }
  TPanelParameter Names(const TPanelParameter& names) const { return {Short(names.ShortName), Long(names.LongName)}; }

private:
  static std::string Of(const std::map<std::string, std::string>& suggestions, const std::string& name);

  std::map<std::string, std::string> short_;  // spelling key -> suggested spelling
  std::map<std::string, std::string> long_;
};

// The suggested names of one parameter: its names with every spelling that differs
// replaced by the cluster's suggestion.
TPanelParameter SuggestedNames(const TPanel& panel, const TPanelParameter& names);
