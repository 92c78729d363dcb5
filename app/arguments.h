// The window program's command line: tolvink [FILE] | tolvink [--map MAPPING] PATH...
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

extern const char* const kWindowUsage;

struct TArguments {
  bool Help = false;
  bool Version = false;
  std::string Mapping;             // --map; "" when not given
  std::vector<std::string> Paths;  // files and folders, the bytes the shell passed
};

// A command line the program cannot run; the message says what is wrong.
class EUsage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program's name (and after Qt took its own). "--" ends the
// options. Throws EUsage for an unknown option, --map without a value or given twice, and
// --map without a PATH.
TArguments ParseArguments(const std::vector<std::string>& arguments);
