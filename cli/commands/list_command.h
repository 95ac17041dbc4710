// `movraebpf list OBJ`: the programs, maps and record types of an object.
#ifndef MOVRA_CLI_LIST_COMMAND_H
#define MOVRA_CLI_LIST_COMMAND_H

#include "options/option_table.h"

#include <vector>

namespace movra_cli {

// argv[0] is "list".  Returns the process's exit status.
int ListCommand(int argc, char** argv);

// What its options are, as --help lists them.
std::vector<OptionText> ListOptions();

}  // namespace movra_cli

#endif
