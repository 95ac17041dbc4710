#include "process/report.h"

#include "encoding/out_buffer.h"

#include <cstdio>

namespace movra_cli {

void ReportError(const std::string& strMessage)
{
    std::fflush(stdout);
    std::fprintf(stderr, "movraebpf: %s\n", Printable(strMessage).c_str());
}

void ReportWarning(const std::string& strMessage)
{
    std::fprintf(stderr, "movraebpf: warning: %s\n", Printable(strMessage).c_str());
}

}  // namespace movra_cli
