#include "output/output_stream.h"

#include "run/signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace movra_cli {

OutputStream::~OutputStream()
{
    if (m_bOwnFd) {
        close(m_nFd);
    }
}

bool OutputStream::Open(bool bSplitStdout, std::string& strError)
{
    if (bSplitStdout) {
        // Everything the library writes to stdout goes to stderr from here
        // on; the original stdout carries records only.
        std::fflush(stdout);
        const int nData = dup(STDOUT_FILENO);
        if (nData < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            strError = std::string("cannot set up output: ") + std::strerror(errno);
            if (nData >= 0) {
                close(nData);
            }
            return false;
        }
        m_nFd = nData;
        m_bOwnFd = true;
    }
    m_bTerminal = isatty(m_nFd) != 0;
    struct stat st;
    if (fstat(m_nFd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        // A reader that pauses for a moment must not stall the poll: the
        // default 64 KiB are a few milliseconds of a busy run.
        fcntl(m_nFd, F_SETPIPE_SZ, kPipeBytes);
    }
    return true;
}

bool OutputStream::Flush()
{
    if (m_state != State::kOk) {
        m_buf.Clear();
        return false;
    }
    if (!m_bOwnFd) {
        std::fflush(stdout);  // the library's lines first, in order with ours
    }
    const char* p = m_buf.Data();
    std::size_t nLeft = m_buf.Size();
    while (nLeft > 0) {
        const ssize_t n = write(m_nFd, p, nLeft);
        if (n > 0) {
            p += n;
            nLeft -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (StopSignal() != 0) {
                break;  // a stuck reader must not keep Ctrl-C from working
            }
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd = {m_nFd, POLLOUT, 0};  // a non-blocking stdout we inherited
            poll(&pfd, 1, 100);
            continue;
        }
        if (n < 0 && errno == EPIPE) {
            m_state = State::kClosed;
        } else {
            m_state = State::kFailed;
            m_strError = std::string("cannot write records: ") +
                         (n == 0 ? "short write" : std::strerror(errno));
        }
        break;
    }
    m_buf.Clear();
    return m_state == State::kOk;
}

}  // namespace movra_cli
