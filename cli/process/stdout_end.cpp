#include "process/stdout_end.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace movra_cli {

int EndStdout(const char* szCommand, int nStatus)
{
    errno = 0;
    // stdio keeps what it could not write and tries again here, so errno
    // tells why; a stream that failed with nothing left to write says nothing.
    const bool bFlushed = std::fflush(stdout) == 0;
    const int nErrno = errno != 0 ? errno : EIO;
    if (bFlushed && !std::ferror(stdout)) {
        return nStatus;
    }
    std::fprintf(stderr, "movraebpf%s%s: cannot write output: %s\n", *szCommand != '\0' ? " " : "", szCommand,
                 std::strerror(nErrno));
    return 1;
}

}  // namespace movra_cli
