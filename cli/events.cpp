#include "cli/cli.h"
#include "fcs/errors.h"

int RunEvents(const TCommandLine&) { throw EFCSError("This command is not available yet"); }
int RunStats(const TCommandLine&) { throw EFCSError("This command is not available yet"); }
