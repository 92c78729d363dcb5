#include "cli/cli.h"
#include "fcs/errors.h"

int RunRename(const TCommandLine&) { throw EFCSError("This command is not available yet"); }
