// tolvink-cli's entry: everything it does is CliMain's, which tests call in-process too.
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) { return CliMain(std::vector<std::string>(argv + 1, argv + argc)); }
