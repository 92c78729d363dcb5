// The command-line tool's shared pieces: the parsed command line, output escaping and
// the commands themselves. Commands print their results to standard output and throw on
// failure; main turns that into a message and an exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fcs/os/system.h"
#include "numeric/common.h"

class TFCStream;

// Wrong usage: main prints the message and the usage text and exits with 2.
class EUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A stream that could not be opened or is not FCS: main exits with 1, adding nothing to
// what the library already reported.
class EStreamFailed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What a run of the program takes besides its arguments: the program itself runs with the
// defaults; a test that calls CliMain in this process sets them.
struct TCliSettings {
  // Every file the commands write goes through it; it must outlive the run.
  TSystem* System = &DefaultSystem();
  // An apply or undo raises SIGINT itself once this many files are reported, and stops as
  // at a Ctrl-C from the terminal: an interruption at a known file. 0: never.
  size_t InterruptAfterFiles = 0;
  // The events per block that events and stats read, so that small files cross block
  // boundaries; 0: the reader's own (about 1 MiB of values, whatever the size of the file).
  size_t BlockEvents = 0;
};

struct TCommandLine {
  std::string Command;
  TCliSettings Settings;
  std::vector<std::string> Positional;
  std::vector<std::pair<std::string, std::string>> Options;  // "--dataset" -> "2", in order

  std::optional<std::string> Option(std::string_view name) const;
  std::vector<std::string> AllOptions(std::string_view name) const;
  // The option as a whole number, or fallback when absent; a usage error when malformed.
  int32_t IntOption(std::string_view name, int32_t fallback) const;
  // The single FILE argument; a usage error otherwise.
  const std::string& FileArgument() const;
};

// The shortest text that reads back to the same value.
std::string ShortestDouble(double value);
std::string ShortestFloat(float value);

// Dataset K of an open stream; a usage error for a K past the last dataset.
class TDataSet;
TDataSet& DataSetArgument(TFCStream& stream, int32_t datasetIndex);
// Throws EStreamFailed when the stream is Failed, after saying why when the library did not.
void RequireOpen(const TFCStream& stream, const std::string& path);

void WriteLine(std::string_view line);

struct TTolerances;
// The reading rules past the standard that a dataset's TEXT needed, or "none".
std::string Tolerated(const TTolerances& tolerances);

struct TProvenanceOptions;
// --provenance and --modifier NAME of rename and apply; a usage error for a --modifier
// without --provenance.
TProvenanceOptions ProvenanceOptions(const TCommandLine& commandLine);
// The one line a run writes to standard error when it saved files of versions that have
// no modification keywords.
void SayOlderVersionsGotNoProvenance();

int RunNames(const TCommandLine& commandLine);
int RunKeywords(const TCommandLine& commandLine);
int RunInfo(const TCommandLine& commandLine);
int RunRename(const TCommandLine& commandLine);  // rename.cpp
int RunSpill(const TCommandLine& commandLine);   // spill.cpp
int RunEvents(const TCommandLine& commandLine);  // events.cpp
int RunStats(const TCommandLine& commandLine);   // events.cpp
int RunPanel(const TCommandLine& commandLine);   // batch.cpp
int RunApply(const TCommandLine& commandLine);   // batch.cpp
int RunUndo(const TCommandLine& commandLine);    // batch.cpp
int RunWorkspace(const TCommandLine& commandLine);  // workspace.cpp
int RunFingerprint(const TCommandLine& commandLine);  // verify.cpp
int RunVerify(const TCommandLine& commandLine);       // verify.cpp
int RunCheck(const TCommandLine& commandLine);        // check.cpp
int RunRepair(const TCommandLine& commandLine);       // batch.cpp
int RunSheet(const TCommandLine& commandLine);        // sheet.cpp
int RunApplySheet(const TCommandLine& commandLine);   // sheet.cpp
int RunMd(const TCommandLine& commandLine);           // sheet.cpp
int RunCheckTables(const TCommandLine& commandLine);  // sheet.cpp
int RunScan(const TCommandLine& commandLine);         // scan.cpp
int RunDeidentify(const TCommandLine& commandLine);   // deidentify.cpp

class TDeidProfile;
// scan.cpp: the profile --profile names (a shipped name or a file; the default profile
// without it); a usage error when it does not read.
TDeidProfile ProfileArgument(const TCommandLine& commandLine);

class TApplyRun;
struct TApplySettings;
struct TFilePlan;
// batch.cpp: the dry run of plans, a line per file and one per change (of a name or a
// keyword), copies named under outFolder; 1 when any file is refused, else 0.
int PrintDryRun(const std::vector<TFilePlan>& plans, const std::string& outFolder);
// batch.cpp: --out, --journal (a usage error with --out), --provenance and --modifier of
// a run whose plans come from sourceFile, its journal beside it or in the journal folder.
TApplySettings ApplySettings(const TCommandLine& commandLine, const std::string& sourceFile);
// batch.cpp: a run planned and checked, done as apply does it: Ctrl-C stops it between
// files, a bar, a line per file and the summary. 0 when every file was saved or unchanged,
// 1 when any was not, 130 when stopped.
int RunAndReport(TApplyRun& run, const TCommandLine& commandLine, bool renameTime);

// The whole program on arguments (argv without the program's name): runs the command,
// prints to standard output and standard error, and returns the exit status. Throws nothing.
int CliMain(const std::vector<std::string>& arguments);
int CliMain(const std::vector<std::string>& arguments, const TCliSettings& settings);
