#include "output_stream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace movra_cli {

OutputStream::~OutputStream()
{
    if (m_pOut != stdout) {
        std::fclose(m_pOut);
    }
}

bool OutputStream::Open(bool bSplitStdout, std::string& strError)
{
    if (bSplitStdout) {
        // Everything the library writes to stdout goes to stderr from here
        // on; the original stdout carries records only.
        std::fflush(stdout);
        int nData = dup(STDOUT_FILENO);
        FILE* pOut = nullptr;
        if (nData >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
            pOut = fdopen(nData, "w");
        }
        if (pOut == nullptr) {
            strError = std::string("cannot set up output: ") + std::strerror(errno);
            return false;
        }
        m_pOut = pOut;
    }
    m_bTerminal = isatty(fileno(m_pOut)) != 0;
    return true;
}

void OutputStream::Write(std::string_view str)
{
    std::fwrite(str.data(), 1, str.size(), m_pOut);
}

bool OutputStream::Flush()
{
    return std::fflush(m_pOut) == 0 && !std::ferror(m_pOut);
}

}  // namespace movra_cli
