// `movraebpf run` and `movraebpf demo`.
#ifndef MOVRA_CLI_RUN_COMMAND_H
#define MOVRA_CLI_RUN_COMMAND_H

#include <string>

namespace movra_cli {

// argv[0] is "run" or "demo".  Returns the process's exit status.
int RunCommand(int argc, char** argv);

}  // namespace movra_cli

#endif
