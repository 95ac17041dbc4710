/*
 * Writes messages to stderr, each line escaped by Printable.
 */
#include "process/report.h"

#include "encoding/out_buffer.h"

#include <cstdio>

namespace movra_cli {

void ReportError(const std::string& strMessage)
{
    // Buffered output goes first, so the error appears after it.
    std::fflush(stdout);
    std::fprintf(stderr, "movraebpf: %s\n", Printable(strMessage).c_str());
}

void ReportErrorLines(const std::string& strMessage)
{
    size_t nEnd = strMessage.find('\n');
    ReportError(strMessage.substr(0, nEnd));
    while (nEnd != std::string::npos) {
        const size_t nStart = nEnd + 1;
        nEnd = strMessage.find('\n', nStart);
        // On the last line nEnd is npos, and substr stops at the end of the text.
        std::fprintf(stderr, "%s\n", Printable(strMessage.substr(nStart, nEnd - nStart)).c_str());
    }
}

void ReportWarning(const std::string& strMessage)
{
    std::fprintf(stderr, "movraebpf: warning: %s\n", Printable(strMessage).c_str());
}

}  // namespace movra_cli
