// `movraebpf symbols FILE [GLOB]`: the functions of a file that a uprobe
// can be placed on, with the offsets `offset` gives.
#ifndef MOVRA_CLI_SYMBOLS_COMMAND_H
#define MOVRA_CLI_SYMBOLS_COMMAND_H

#include "options/option_table.h"

#include <vector>

namespace movra_cli {

// argv[0] is "symbols".  Returns the process's exit status.
int SymbolsCommand(int argc, char** argv);

// What its options are, as --help lists them.
std::vector<OptionText> SymbolsOptions();

}  // namespace movra_cli

#endif
