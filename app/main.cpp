// tolvink: the window that renames the parameters of FCS files.
// Usage: tolvink [FILE]                      FILE opened as Open would open it
//        tolvink [--map MAPPING] PATH...     several files or folders in a panel, with the
//                                            names of MAPPING entered (not saved)
#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/versioninfo.h"
#include "app/windows.h"

namespace {

const char* const kUsage =
    "Usage: tolvink [FILE]\n"
    "       tolvink [--map MAPPING] PATH...\n"
    "One FILE opens in the window that renames its parameters. Several files, or a folder\n"
    "(searched for FCS files), open in a panel of all their channels; --map enters the\n"
    "names of a mapping made by Export mapping or tolvink-cli panel -o, to be reviewed\n"
    "and saved with Save all.\n";

struct TArguments {
  std::string Mapping;
  std::vector<std::string> Paths;
};

bool UsageError(const std::string& what, int& status) {
  std::fprintf(stderr, "tolvink: %s\n%s", what.c_str(), kUsage);
  status = 2;
  return false;
}

// False when the program is to end at once with status: after --help (0), or after saying
// what is wrong with the arguments (2).
bool ParseArguments(int argc, char* argv[], TArguments& arguments, int& status) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (options && std::strcmp(argument, "--") == 0) {
      options = false;
    } else if (options && (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)) {
      std::fputs(kUsage, stdout);
      status = 0;
      return false;
    } else if (options && std::strcmp(argument, "--map") == 0) {
      if (i + 1 >= argc) return UsageError("--map needs a MAPPING", status);
      if (!arguments.Mapping.empty()) return UsageError("--map given twice", status);
      arguments.Mapping = argv[++i];
    } else if (options && argument[0] == '-' && argument[1] != '\0') {
      return UsageError(std::string("unknown option ") + argument, status);
    } else {
      // The name stays the bytes the shell passed, so a file whose name is not valid
      // UTF-8 opens too.
      arguments.Paths.emplace_back(argument);
    }
  }
  if (!arguments.Mapping.empty() && arguments.Paths.empty()) {
    return UsageError("--map needs the files or folders the mapping is for", status);
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Tolvink");
  QApplication::setApplicationVersion(QString::fromStdString(VersionValue(VersionInformation(), "FileVersion")));
  // Ties the windows to tolvink.desktop, whose icon the desktop then shows for them.
  QApplication::setDesktopFileName("tolvink");

  // QApplication has taken its own options out of argv.
  TArguments arguments;
  int status = 0;
  if (!ParseArguments(argc, argv, arguments, status)) return status;

  const bool oneFile = arguments.Paths.size() == 1 && arguments.Mapping.empty() &&
                       !QFileInfo(QFile::decodeName(arguments.Paths.front().c_str())).isDir();
  if (arguments.Paths.empty() || oneFile) {
    ShowFileWindow(arguments.Paths.empty() ? std::string() : arguments.Paths.front());
  } else {
    ShowPanelWindow(arguments.Paths, arguments.Mapping);
  }
  return QApplication::exec();
}
