// What every command says of the options getopt_long could not take.
#ifndef MOVRA_CLI_OPTION_ERRORS_H
#define MOVRA_CLI_OPTION_ERRORS_H

#include <string>

namespace movra_cli {

// The error for getopt_long's ':' (a value missing) or '?' (anything else),
// about the option it has just stepped over.  Needs opterr = 0 and an
// optstring that starts with ':'.
std::string OptionError(int nOpt, int argc, char** argv);

}  // namespace movra_cli

#endif
