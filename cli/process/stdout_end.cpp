#include "process/stdout_end.h"

#include "process/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace movra_cli {
namespace {

int g_nWriteErrno = 0;  // the first failed write's reason

}  // namespace

void WriteStdout(std::string_view str)
{
    errno = 0;
    if (std::fwrite(str.data(), 1, str.size(), stdout) != str.size() && g_nWriteErrno == 0) {
        g_nWriteErrno = errno;
    }
}

int EndStdout(const char* szCommand, int nStatus)
{
    errno = 0;
    // stdio keeps what it could not write and tries again here, so errno
    // tells why; a stream that failed with nothing left to write says
    // nothing, and the failed write said it then.
    const bool bFlushed = std::fflush(stdout) == 0;
    const int nErrno = errno != 0 ? errno : g_nWriteErrno != 0 ? g_nWriteErrno : EIO;
    if (bFlushed && !std::ferror(stdout)) {
        return nStatus;
    }
    ReportError(std::string("cannot write output: ") + std::strerror(nErrno), szCommand);
    return 1;
}

}  // namespace movra_cli
