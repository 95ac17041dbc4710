#include "options/option_errors.h"

#include <getopt.h>

namespace movra_cli {

std::string OptionError(int nOpt, int argc, char** argv)
{
    const std::string strArg = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    const bool bLong = strArg.compare(0, 2, "--") == 0;
    // A short option may sit in a cluster such as -vx: name the letter.
    const std::string strShort = std::string("-") + static_cast<char>(optopt);
    if (nOpt == ':') {
        return "option '" + (bLong ? strArg : strShort) + "' needs a value";
    }
    if (bLong) {
        // A known long option with "=VALUE" that takes none leaves its own
        // value in optopt; an unknown one leaves 0.
        const size_t nEq = strArg.find('=');
        if (nEq != std::string::npos && optopt != 0) {
            return "option '" + strArg.substr(0, nEq) + "' takes no argument";
        }
        return "unknown option '" + strArg + "'";
    }
    return "unknown option '" + strShort + "'";
}

}  // namespace movra_cli
