// `movraebpf list OBJ`: the programs, maps and record types of an object.
#ifndef MOVRA_CLI_LIST_COMMAND_H
#define MOVRA_CLI_LIST_COMMAND_H

namespace movra_cli {

// argv[0] is "list".  Returns the process's exit status.
int ListCommand(int argc, char** argv);

}  // namespace movra_cli

#endif
