/*
 * Prints prefixed messages to stderr.
 */
#include "run/report.h"

#include <cstdio>

namespace movra_cli {

void ReportError(const std::string& strMessage)
{
    // Earlier stdout output then comes before the error on a shared terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "movraebpf: %s\n", strMessage.c_str());
}

void ReportWarning(const std::string& strMessage)
{
    std::fprintf(stderr, "movraebpf: warning: %s\n", strMessage.c_str());
}

}  // namespace movra_cli
