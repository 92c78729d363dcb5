// tolvink-cli: the FCS library for scripts and batches.
//
// One table describes every command and option; the parser and both help texts are built
// from it, so they cannot disagree.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"

namespace {

struct TOptionSpec {
  std::string_view Name;
  std::string_view Value;  // what the value is called in the help; empty for a flag
  std::string_view Help;
  bool Repeatable = false;
};

struct TCommand {
  std::string_view Name;
  int (*Run)(const TCommandLine&);
  std::string_view Arguments;
  std::string_view Help;
  std::vector<TOptionSpec> Options = {};
};

const TOptionSpec kDataset{"--dataset", "K", "the dataset, counted from 0 (default 0)"};
const TOptionSpec kSelect{"--select", "S",
                          "0 keeps every event (default), N > 0 keeps one and skips N, N < 0 keeps at most -N "
                          "spread evenly"};

const TOptionSpec kProvenance{"--provenance", "",
                               "records the modification in FCS 3.1 files ($LAST_MODIFIED, $ORIGINALITY)"};
const TOptionSpec kModifier{"--modifier", "NAME", "with --provenance: NAME as $LAST_MODIFIER"};

const std::vector<TCommand>& Commands() {
  static const std::vector<TCommand> commands = {
      {"names", RunNames, "FILE", "parameter names of dataset 0: n, $PnN, $PnS"},
      {"keywords", RunKeywords, "FILE", "every keyword of a dataset in stored order", {kDataset}},
      {"info", RunInfo, "FILE", "the datasets of FILE: offsets, counts, data layout"},
      {"rename",
       RunRename,
       "FILE",
       "sets names of dataset 0 and saves FILE",
       {{"--short", "N=NAME", "the new short name ($PnN) of parameter N", true},
        {"--long", "N=NAME", "the new long name ($PnS) of parameter N", true},
        {"--force", "", "saves a read-only FILE too (it stays read-only)"},
        {"--rename-time", "", "saves a rename that changes the time channel too"},
        kProvenance,
        kModifier}},
      {"spill", RunSpill, "FILE", "spillover parameters, spillover and compensation rows", {kDataset}},
      {"events", RunEvents, "FILE", "every decoded event of a dataset, one line each", {kDataset, kSelect}},
      {"stats", RunStats, "FILE", "per parameter: its number, minimum, maximum, mean", {kDataset, kSelect}},
      {"panel",
       RunPanel,
       "PATH...",
       "names across files and folders: groups, differences",
       {{"-o", "FILE.csv", "writes the per-file mapping, with suggestions and reasons, to a new FILE.csv"},
        {"--no-fill", "", "with -o: leaves missing labels empty"},
        {"--json", "", "prints the panel as JSON (format in the README) instead of text"},
        {"--export", "FORMAT=FILE",
         "writes the harmonised panel for analysis tools to a new FILE: catalyst (fcs_colname,antigen,marker_class) "
         "or cytoexplorer (channel,marker)",
         true},
        {"--mapping", "MAPPING", "with --export: the names the files get from MAPPING"},
        {"--allow-differences", "", "with --export: exports while differences a rename can fix remain"},
        {"--vocabulary", "FILE", "adds FILE's dyes, markers, elements, decorations, non-markers", true}}},
      {"apply",
       RunApply,
       "MAPPING PATH...",
       "renames the files as MAPPING (CSV) says; journals it",
       {{"--dry-run", "", "prints each change and each refusal; writes nothing"},
        {"--out", "DIR", "renamed copies under DIR; originals untouched"},
        {"--journal", "FILE", "the journal (default: timestamped, beside MAPPING)"},
        {"--rename-time", "", "saves renames that change the time channel too"},
        {"--workspace", "W", "renames the channels a workspace or Gating-ML file W refers to, too", true},
        {"--allow-broken-references", "", "saves even when a workspace reference no channel carries is left"},
        kProvenance,
        kModifier}},
      {"sheet",
       RunSheet,
       "PATH...",
       "the keywords of dataset 0 of each file as a sample sheet (CSV) to edit in a spreadsheet",
       {{"-o", "SHEET.csv", "the new sheet (required; never over a file)"},
        {"--keywords", "K1,K2,...", "the keyword columns (default: those of $FIL,$SRC,$SMNO,$DATE,$BTIM,$ETIM,$CYT,$OP,"
                                    "$PROJ,$WELLID,$PLATEID any file holds); #NAME adds an empty study column"}}},
      {"apply-sheet",
       RunApplySheet,
       "SHEET",
       "sets the keywords whose cells were changed in SHEET; journals it",
       {{"--dry-run", "", "prints each change (old -> new) and each refusal; writes nothing"},
        {"--out", "DIR", "changed copies under DIR; originals untouched"},
        {"--journal", "FILE", "the journal (default: timestamped, beside SHEET)"},
        {"--remove-cleared", "", "a cleared cell removes its keyword (else it is named and left)"},
        kProvenance,
        kModifier}},
      {"md",
       RunMd,
       "SHEET",
       "the metadata table an analysis package reads, from SHEET's file and # columns",
       {{"--format", "F", "catalyst (file_name,sample_id,condition,patient_id), cycombine (Filename,batch,condition) "
                          "or cytonorm (File,Path,Type,Batch)"},
        {"-o", "FILE", "the new table (required; never over a file)"}}},
      {"check-tables",
       RunCheckTables,
       "PATH...",
       "what CATALYST's prepData and its peers would fail on, tables against files",
       {{"--md", "FILE", "a sample table: file_name, sample_id"},
        {"--panel", "FILE", "a panel table: fcs_colname, antigen"},
        {"--vocabulary", "FILE", "adds FILE's dyes, markers, elements, decorations, non-markers", true}}},
      {"workspace",
       RunWorkspace,
       "W",
       "the channels a workspace or Gating-ML file refers to; with files, the broken ones",
       {{"--files", "PATH", "the experiment's files or folders (more may follow)", true}}},
      {"undo",
       RunUndo,
       "JOURNAL",
       "puts back the names an apply changed, or the bytes an apply-sheet or a repair rewrote",
       {{"--last", "", "undoes the newest journal not yet undone (no JOURNAL)"},
        {"--files-only", "", "puts the files back even where a workspace cannot follow; leaves the workspaces"}}},
      {"fingerprint",
       RunFingerprint,
       "PATH...",
       "per dataset: file, dataset, $TOT, parameters, DATA, ANALYSIS and layout SHA-256",
       {{"--csv", "FILE", "writes them to a new FILE, a manifest verify --manifest checks"}}},
      {"check",
       RunCheck,
       "PATH...",
       "per file and dataset: what strict FCS readers refuse or misread, and whether a repair mends it",
       {{"--json", "", "prints the findings as JSON (format in the README) instead of text"}}},
      {"repair",
       RunRepair,
       "PATH...",
       "mends what check finds in HEADERs and TEXTs, DATA copied byte for byte; journals it",
       {{"--dry-run", "", "prints each change, the fingerprints and what is left; writes nothing"},
        {"--out", "DIR", "repaired copies under DIR; originals untouched"},
        {"--journal", "FILE", "the journal (default: timestamped, in the journal folder)"},
        {"--trim-tot", "", "lowers a $TOT the DATA cannot hold to the events it holds whole"}}},
      {"scan",
       RunScan,
       "PATH...",
       "what a de-identification profile flags: keyword values, file and folder names, workspace fields",
       {{"--profile", "P", "a shipped profile (safe-harbor, the default, or limited) or a profile file"},
        {"--workspace", "W", "scans the workspace or Gating-ML file W too", true},
        {"--json", "", "prints the findings as JSON (format in the README) instead of text"}}},
      {"deidentify",
       RunDeidentify,
       "PATH...",
       "de-identified copies under DIR: keywords, supplemental TEXTs and workspaces cleaned as a profile says, "
       "DATA copied byte for byte, with a manifest and a report",
       {{"--out", "DIR", "the copies' folder (required; made when missing; never in place, never over a file)"},
        {"--profile", "P", "a shipped profile (safe-harbor, the default, or limited) or a profile file"},
        {"--workspace", "W", "a workspace or Gating-ML file W of the study, written de-identified too", true},
        {"--rename-files", "", "names every copy neutrally (sample-0001.fcs ..., workspace-01.wsp ...), the workspaces' samples following"},
        {"--key", "FILE", "writes the pseudonyms and the date offset to a new FILE outside DIR, for its owner alone"}}},
      {"verify",
       RunVerify,
       "JOURNAL | ORIGINAL COPY | PATH...",
       "shows the events unchanged: against a journal, a manifest, or the original",
       {{"--manifest", "FILE", "checks the files under PATH against the manifest FILE, matched by fingerprint"}}},
  };
  return commands;
}

const char* const kNotes =
    "Parameters count from 1 wherever they are typed or printed; datasets count from 0.\n"
    "Fields are separated by tabs; tab, line feed, carriage return, backslash and other\n"
    "control bytes are written as \\t \\n \\r \\\\ \\xHH.\n"
    "Exit status: 0 success, 1 the file could not be read or an error occurred, 2 wrong usage.\n"
    "repair: 1 when a finding strict readers refuse or misread is left, or a file failed.\n"
    "panel, apply, repair and undo: 1 when any file failed (the others are still done), 130 when\n"
    "Ctrl-C stopped the run between files.\n"
    "check: 1 when a file has a finding strict readers refuse or misread, or cannot be read.\n"
    "verify: 1 when any file differs, is missing, is not listed or cannot be read.\n"
    "workspace: 1 when a reference is broken, a sample matches no file or a file is unreadable.\n"
    "scan: 1 when anything is flagged or a file cannot be read.\n"
    "deidentify: 1 when the plan stops it (nothing is written), its output cannot be kept (what it\n"
    "wrote is removed) or a file failed; 130 when Ctrl-C stopped it (what it wrote is removed).\n";

std::string OptionSynopsis(const TOptionSpec& option) {
  std::string text = "[" + std::string(option.Name);
  if (!option.Value.empty()) text += " " + std::string(option.Value);
  text += option.Repeatable ? "]..." : "]";
  return text;
}

std::string Synopsis(const TCommand& command) {
  std::string text = std::string(command.Name) + " " + std::string(command.Arguments);
  for (const TOptionSpec& option : command.Options) text += " " + OptionSynopsis(option);
  return text;
}

// "  left" padded to the help column, or on a line of its own when it is longer.
std::string Row(const std::string& left, std::string_view help) {
  constexpr size_t kHelpColumn = 34;
  std::string line = "  " + left;
  if (line.size() + 1 > kHelpColumn) {
    line += "\n";
    line.append(kHelpColumn, ' ');
  } else {
    line.append(kHelpColumn - line.size(), ' ');
  }
  return line + std::string(help) + "\n";
}

std::string Usage() {
  std::string text = "Usage: tolvink-cli COMMAND FILE [OPTIONS]\n  or:  tolvink-cli COMMAND --help\n\nCommands:\n";
  for (const TCommand& command : Commands()) text += Row(Synopsis(command), command.Help);
  text += "\nOptions:\n" + Row("--help", "this text, or a command's own") +
          Row("--version", "the version of tolvink-cli") + "\n" + kNotes;
  return text;
}

std::string CommandUsage(const TCommand& command) {
  std::string text = "Usage: tolvink-cli " + Synopsis(command) + "\n\n" + std::string(command.Help) + "\n";
  if (!command.Options.empty()) text += "\nOptions:\n";
  for (const TOptionSpec& option : command.Options) {
    std::string left(option.Name);
    if (!option.Value.empty()) left += " " + std::string(option.Value);
    text += Row(left, option.Repeatable ? std::string(option.Help) + "; may be given more than once" : option.Help);
  }
  return text + "\n" + kNotes;
}

const TCommand& FindCommand(std::string_view name) {
  for (const TCommand& command : Commands()) {
    if (command.Name == name) return command;
  }
  throw EUsageError("unknown command \"" + std::string(name) + "\"");
}

const TOptionSpec* FindOption(const TCommand& command, std::string_view name) {
  for (const TOptionSpec& option : command.Options) {
    if (option.Name == name) return &option;
  }
  return nullptr;
}

bool IsHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

// The command's arguments after its name; "--" ends the options, so a file may begin
// with "-". A value is the next argument or follows "=", and may begin with "-"
// (--select -1000).
TCommandLine Parse(const std::vector<std::string>& arguments, const TCommand& command, const TCliSettings& settings) {
  TCommandLine commandLine;
  commandLine.Settings = settings;
  commandLine.Command = std::string(command.Name);
  bool optionsEnded = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || !argument.starts_with("-") || argument == "-") {
      commandLine.Positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const TOptionSpec* option = FindOption(command, name);
    if (option == nullptr) throw EUsageError("unknown option \"" + name + "\" for " + commandLine.Command);
    std::string value;
    if (option->Value.empty()) {
      if (equals != std::string::npos) throw EUsageError(name + " takes no value");
    } else if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else {
      if (i + 1 >= arguments.size()) throw EUsageError(name + " needs a value");
      value = arguments[++i];
    }
    // An empty value is most often a variable that was not set: taken as no value, "--out"
    // would save in place what was meant to be copied.
    if (!option->Value.empty() && value.empty()) throw EUsageError(name + " needs a value, and was given an empty one");
    if (!option->Repeatable && commandLine.Option(name)) throw EUsageError(name + " is given more than once");
    commandLine.Options.emplace_back(name, value);
  }
  return commandLine;
}

int Run(const std::vector<std::string>& arguments, const TCliSettings& settings) {
  if (arguments.empty()) throw EUsageError("no command given");
  if (IsHelp(arguments[0])) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (arguments[0] == "--version") {
    std::printf("tolvink-cli %s\n", TOLVINK_VERSION);
    return 0;
  }
  const TCommand& command = FindCommand(arguments[0]);
  for (size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
    if (IsHelp(arguments[i])) {
      std::fputs(CommandUsage(command).c_str(), stdout);
      return 0;
    }
  }
  return command.Run(Parse(arguments, command, settings));
}

}  // namespace

int CliMain(const std::vector<std::string>& arguments) { return CliMain(arguments, TCliSettings{}); }

int CliMain(const std::vector<std::string>& arguments, const TCliSettings& settings) {
  try {
    const int status = Run(arguments, settings);
    std::fflush(stdout);
    return status;
  } catch (const EUsageError& error) {
    std::fprintf(stderr, "tolvink-cli: %s\n\n%s", error.what(), Usage().c_str());
    return 2;
  } catch (const EStreamFailed& error) {
    if (*error.what() != '\0') std::fprintf(stderr, "%s\n", error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Error : %s\n", error.what());
    return 1;
  }
}
