#ifndef MOVRA_CLI_OFFSET_COMMAND_H
#define MOVRA_CLI_OFFSET_COMMAND_H

#include "options/option_table.h"

#include <vector>

namespace movra_cli {

// `movraebpf offset [-v] [--format text|json] FILE SYMBOL`, with argv[0] the
// subcommand's name.
// Prints the offset as 0x... on stdout; returns 0, 1 when the symbol does not
// resolve, 2 for bad usage.
int OffsetCommand(int argc, char** argv);

// What its options are, as --help lists them.
std::vector<OptionText> OffsetOptions();

}  // namespace movra_cli

#endif
