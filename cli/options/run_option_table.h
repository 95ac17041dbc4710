// The options of `movraebpf run` (and demo), one row each.
#ifndef MOVRA_CLI_RUN_OPTION_TABLE_H
#define MOVRA_CLI_RUN_OPTION_TABLE_H

#include "options/option_table.h"
#include "options/run_options.h"

#include <string>

namespace movra_cli {

const OptionTable<RunOptions>& RunOptionTable();

// The text of `movraebpf run --help`, made from the table.
const std::string& RunUsage();

}  // namespace movra_cli

#endif
