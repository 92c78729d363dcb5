// tolvink-cli: the FCS library for scripts and batches.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"

namespace {

struct TCommand {
  std::string_view Name;
  int (*Run)(const TCommandLine&);
  std::vector<std::string_view> ValueOptions;
  std::vector<std::string_view> Flags = {};  // options without a value
};

const std::vector<TCommand>& Commands() {
  static const std::vector<TCommand> commands = {
      {"names", RunNames, {}},
      {"keywords", RunKeywords, {"--dataset"}},
      {"info", RunInfo, {}},
      {"rename", RunRename, {"--short", "--long"}, {"--force"}},
      {"spill", RunSpill, {"--dataset"}},
      {"events", RunEvents, {"--dataset", "--select"}},
      {"stats", RunStats, {"--dataset", "--select"}},
  };
  return commands;
}

const char* const kUsage =
    "Usage: tolvink-cli COMMAND FILE [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  names FILE                      parameter names of dataset 0: n, $PnN, $PnS\n"
    "  keywords FILE [--dataset K]     every keyword of dataset K (from 0) in stored order\n"
    "  info FILE                       the datasets of FILE: offsets, counts, data layout\n"
    "  rename FILE [--short N=NAME]... [--long N=NAME]... [--force]\n"
    "                                  sets names of dataset 0 (N from 1) and saves FILE;\n"
    "                                  --force saves a read-only FILE too (it stays read-only)\n"
    "  spill FILE [--dataset K]        spillover parameters, spillover and compensation rows\n"
    "  events FILE [--dataset K] [--select S]\n"
    "                                  every decoded event of dataset K, one line each\n"
    "  stats FILE [--dataset K] [--select S]\n"
    "                                  per decoded value row: index, minimum, maximum, mean\n"
    "\n"
    "Options:\n"
    "  --help                          this text\n"
    "  --version                       the version of tolvink-cli\n"
    "\n"
    "Fields are separated by tabs; tab, line feed, carriage return, backslash and other\n"
    "control bytes are written as \\t \\n \\r \\\\ \\xHH.\n"
    "Exit status: 0 success, 1 the file could not be read or an error occurred, 2 wrong usage.\n";

void PrintUsage(std::FILE* to) { std::fputs(kUsage, to); }

const TCommand& FindCommand(std::string_view name) {
  for (const TCommand& command : Commands()) {
    if (command.Name == name) return command;
  }
  throw EUsageError("unknown command \"" + std::string(name) + "\"");
}

bool Contains(const std::vector<std::string_view>& names, std::string_view name) {
  for (const std::string_view known : names) {
    if (known == name) return true;
  }
  return false;
}

TCommandLine Parse(const std::vector<std::string>& arguments, const TCommand& command) {
  TCommandLine commandLine;
  commandLine.Command = std::string(command.Name);
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!argument.starts_with("--")) {
      commandLine.Positional.push_back(argument);
      continue;
    }
    if (Contains(command.Flags, argument)) {
      commandLine.Options.emplace_back(argument, "");
      continue;
    }
    std::string name = argument;
    std::string value;
    bool hasValue = false;
    if (const size_t equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      hasValue = true;
    }
    if (!Contains(command.ValueOptions, name)) throw EUsageError("unknown option \"" + name + "\" for " + commandLine.Command);
    if (!hasValue) {
      if (i + 1 >= arguments.size()) throw EUsageError(name + " needs a value");
      value = arguments[++i];
    }
    commandLine.Options.emplace_back(name, value);
  }
  return commandLine;
}

int Run(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw EUsageError("no command given");
  if (arguments[0] == "--help" || arguments[0] == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  if (arguments[0] == "--version") {
    std::printf("tolvink-cli %s\n", TOLVINK_VERSION);
    return 0;
  }
  const TCommand& command = FindCommand(arguments[0]);
  return command.Run(Parse(arguments, command));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    const int status = Run(arguments);
    std::fflush(stdout);
    return status;
  } catch (const EUsageError& error) {
    std::fprintf(stderr, "tolvink-cli: %s\n\n", error.what());
    PrintUsage(stderr);
    return 2;
  } catch (const EStreamFailed& error) {
    if (*error.what() != '\0') std::fprintf(stderr, "%s\n", error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Error : %s\n", error.what());
    return 1;
  }
}
