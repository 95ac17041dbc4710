#include "output/output_stream.h"

#include "process/signals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace movra_cli {
namespace {

// How long a reader that does not read keeps a stopped run waiting.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

}  // namespace

OutputStream::~OutputStream()
{
    Flush();  // what an early end left
    Finish();
    if (m_bOwnFd) {
        close(m_nFd);
    }
}

bool OutputStream::Open(bool bSplitStdout, std::string& strError)
{
    int nFd = STDOUT_FILENO;
    if (bSplitStdout) {
        // Everything the library writes to stdout goes to stderr from here
        // on; the original stdout carries records only.
        std::fflush(stdout);
        nFd = dup(STDOUT_FILENO);
        if (nFd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            strError = std::string("cannot set up output: ") + std::strerror(errno);
            if (nFd >= 0) {
                close(nFd);
            }
            return false;
        }
        m_bOwnFd = true;
    }
    Use(nFd);
    return true;
}

void OutputStream::Use(int nFd)
{
    m_nFd = nFd;
    m_bTerminal = isatty(m_nFd) != 0;
    struct stat st;
    if (fstat(m_nFd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        // A reader that pauses for a moment must not stall the poll: the
        // default 64 KiB are a few milliseconds of a busy run.  A socket's
        // reader (journald, a log shipper) can stall it just the same.
        if (S_ISFIFO(st.st_mode)) {
            fcntl(m_nFd, F_SETPIPE_SZ, kPipeBytes);
        }
        // Measured: a reader pausing 50 ms every 250 ms cost 37 % of the
        // records when the poll itself waited for it, none with the thread.
        m_bThreaded = true;
    }
}

uint64_t OutputStream::TakeUnreported()
{
    const uint64_t ull = m_ullUnreported;
    m_ullUnreported = 0;
    return ull;
}

void OutputStream::Fail(State state, std::string strError)
{
    State expected = State::kOk;
    if (state == State::kFailed) {
        m_strError = std::move(strError);
    }
    m_state.compare_exchange_strong(expected, state, std::memory_order_release);
}

bool OutputStream::GivenUp() const
{
    // The writer thread waits until Finish gives up on the reader; the
    // polling thread, which has no one to wait for, gives up at a stop.
    return m_bThreaded ? m_bAbandon.load() : StopSignal() != 0;
}

bool OutputStream::WriteAll(const char* p, std::size_t nLeft, std::size_t* pnLeft)
{
    if (pnLeft != nullptr) {
        *pnLeft = nLeft;
    }
    while (nLeft > 0) {
        const ssize_t n = write(m_nFd, p, nLeft);
        if (n > 0) {
            p += n;
            nLeft -= static_cast<std::size_t>(n);
            if (pnLeft != nullptr) {
                *pnLeft = nLeft;
            }
            // A write that a signal cut short comes back short, not EINTR.
            if (nLeft > 0 && GivenUp()) {
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            // A stuck reader must not keep Ctrl-C from working.
            if (GivenUp()) {
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd = {m_nFd, POLLOUT, 0};  // a non-blocking output we inherited
            poll(&pfd, 1, 50);
            if (GivenUp()) {
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EPIPE) {
            Fail(State::kClosed, {});
        } else {
            Fail(State::kFailed, std::string("cannot write records: ") +
                                     (n == 0 ? "short write" : std::strerror(errno)));
        }
        return false;
    }
    return true;
}

bool OutputStream::Flush(uint64_t ullRecords, uint64_t ullReported)
{
    if (GetState() != State::kOk) {
        m_buf.Clear();
        return false;
    }
    if (m_buf.Size() == 0) {
        return true;
    }
    if (m_bThreaded) {
        return HandOver(ullRecords, ullReported);
    }
    WriteAll(m_buf.Data(), m_buf.Size());
    m_buf.Clear();
    return GetState() == State::kOk;
}

bool OutputStream::HandOver(uint64_t ullRecords, uint64_t ullReported)
{
    {
        std::lock_guard<std::mutex> lock(m_mu);
        if (m_nQueuedBytes + m_buf.Size() > kQueueBytes) {
            m_ullDropped += ullRecords;
            m_ullUnreported += ullRecords + ullReported;
            m_buf.Clear();
            return GetState() == State::kOk;
        }
        m_queue.push_back({{m_buf.Data(), m_buf.Data() + m_buf.Size()}, ullRecords, ullReported});
        m_nQueuedBytes += m_buf.Size();
        if (!m_writer.joinable()) {
            // Started here, not at Open: a command to trace is forked
            // before the first record.
            InstallWakeSignal();  // before the thread that it may have to wake
            m_writer = std::thread([this] { WriterMain(); });
        }
    }
    m_buf.Clear();
    m_cv.notify_one();
    return GetState() == State::kOk;
}

void OutputStream::WriterMain()
{
    std::unique_lock<std::mutex> lock(m_mu);
    for (;;) {
        m_cv.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
        if (m_queue.empty()) {
            break;
        }
        Batch batch = std::move(m_queue.front());
        m_queue.pop_front();
        m_bWriting = true;
        lock.unlock();
        std::size_t nLeft = batch.data.size();
        if (!m_bAbandon.load() && GetState() == State::kOk) {
            WriteAll(batch.data.data(), batch.data.size(), &nLeft);
        }
        lock.lock();
        if (nLeft != 0 && GetState() == State::kOk) {
            // Given up on the reader: the records whose lines did not end.
            const char* pEnd = batch.data.data() + batch.data.size();
            const auto nLines = static_cast<uint64_t>(std::count(pEnd - nLeft, pEnd, '\n'));
            m_ullAbandoned += std::min(batch.ullRecords, nLines);
        }
        m_bWriting = false;
        m_nQueuedBytes -= batch.data.size();
        m_cv.notify_all();
    }
}

bool OutputStream::Finish()
{
    if (!m_writer.joinable()) {
        m_bThreaded = false;
        return !m_bAbandon.load();
    }
    std::unique_lock<std::mutex> lock(m_mu);
    m_bStop = true;
    m_cv.notify_all();
    // However the run ended, a reader that does not read holds it up no
    // longer than this.
    const auto giveUp = std::chrono::steady_clock::now() + kStopGrace;
    while (!m_queue.empty() || m_bWriting) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            // Again and again: a signal that lands just before the write
            // begins ends nothing.
            m_bAbandon = true;
            pthread_kill(m_writer.native_handle(), WakeSignal());
        }
        m_cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    m_ullDropped += m_ullAbandoned;
    m_ullAbandoned = 0;
    lock.unlock();
    m_writer.join();
    m_bThreaded = false;
    return !m_bAbandon.load();
}

}  // namespace movra_cli
