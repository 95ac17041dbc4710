#include "output/output_stream.h"

#include "process/signals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <climits>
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

bool OutputStream::GivenUp(bool bKept) const
{
    // The writer thread waits until Finish gives up on the reader; the
    // polling thread, which has no one to wait for, gives up at a stop.
    if (!m_bThreaded) {
        return StopSignal() != 0;
    }
    return bKept ? m_bAbandonKept.load() : m_bAbandon.load();
}

bool OutputStream::Written(const char* p, std::size_t n, std::size_t* pnLeft, const char* pEnd,
                           bool bKept)
{
    // The bytes each write(2) took count as the reader's progress.  True
    // when all went out or it was given up (*pnLeft says which); false
    // when the output failed.
    while (n > 0) {
        // On a pipe or a socket, whole lines of at most PIPE_BUF bytes at a
        // time: a signal that ends the wait for a reader then cuts no line.
        std::size_t nChunk = n;
        if (m_bThreaded && n > PIPE_BUF) {
            const char* pLast = static_cast<const char*>(memrchr(p, '\n', PIPE_BUF));
            const char* pEol =
                pLast != nullptr ? pLast : static_cast<const char*>(std::memchr(p, '\n', n));
            nChunk = pEol != nullptr ? static_cast<std::size_t>(pEol + 1 - p) : n;
        }
        const ssize_t nWrote = write(m_nFd, p, nChunk);
        if (nWrote > 0) {
            p += nWrote;
            n -= static_cast<std::size_t>(nWrote);
            m_ullWrittenBytes.fetch_add(static_cast<uint64_t>(nWrote), std::memory_order_relaxed);
            *pnLeft = static_cast<std::size_t>(pEnd - p);
            // A write that a signal cut short comes back short, not EINTR.
            if (n > 0 && GivenUp(bKept)) {
                return true;
            }
            continue;
        }
        if (nWrote < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN) {
                pollfd pfd = {m_nFd, POLLOUT, 0};  // a non-blocking output we inherited
                poll(&pfd, 1, 50);
            }
            // A stuck reader must not keep Ctrl-C from working.
            if (GivenUp(bKept)) {
                return true;
            }
            continue;
        }
        if (nWrote < 0 && errno == EPIPE) {
            Fail(State::kClosed, {});
        } else {
            Fail(State::kFailed, std::string("cannot write records: ") +
                                     (nWrote == 0 ? "short write" : std::strerror(errno)));
        }
        return false;
    }
    return true;
}

void OutputStream::EndLine(const char* pBegin, const char* pEnd, std::size_t& nLeft)
{
    // Given up part way: the line the reader has begun is ended, for as
    // long as it keeps taking bytes, so that it never reads half a line.
    const char* pCut = pEnd - nLeft;
    if (pCut == pBegin || pCut[-1] == '\n') {
        return;
    }
    const char* pEol = static_cast<const char*>(std::memchr(pCut, '\n', nLeft));
    const char* pLineEnd = pEol == nullptr ? pEnd : pEol + 1;
    auto lastProgress = std::chrono::steady_clock::now();
    while (pEnd - nLeft < pLineEnd) {
        // Kept lines behind it may wait longer for the reader than records.
        const auto stall = m_nKeptWaiting.load() != 0 && !m_bAbandonKept.load()
                               ? std::chrono::milliseconds(kKeptStallMs)
                               : std::chrono::milliseconds(kStopGrace);
        const char* pFrom = pEnd - nLeft;
        const ssize_t nWrote = write(m_nFd, pFrom, static_cast<std::size_t>(pLineEnd - pFrom));
        const auto now = std::chrono::steady_clock::now();
        if (nWrote > 0) {
            nLeft -= static_cast<std::size_t>(nWrote);
            m_ullWrittenBytes.fetch_add(static_cast<uint64_t>(nWrote), std::memory_order_relaxed);
            lastProgress = now;
            continue;
        }
        if (nWrote < 0 && errno != EINTR && errno != EAGAIN) {
            return;  // the reader is gone: nothing more to end
        }
        if (errno == EAGAIN) {
            pollfd pfd = {m_nFd, POLLOUT, 0};
            poll(&pfd, 1, 50);
        }
        if (now - lastProgress >= stall) {
            return;
        }
    }
}

bool OutputStream::WriteAll(const char* p, std::size_t nLeft, std::size_t* pnLeft, bool bKept)
{
    const char* const pEnd = p + nLeft;
    std::size_t nOwn = nLeft;
    std::size_t& nRest = pnLeft != nullptr ? *pnLeft : nOwn;
    nRest = nLeft;
    if (!Written(p, nLeft, &nRest, pEnd, bKept)) {
        return false;
    }
    if (nRest == 0) {
        return true;
    }
    EndLine(p, pEnd, nRest);
    return false;
}

bool OutputStream::Flush(uint64_t ullRecords, uint64_t ullReported)
{
    if (GetState() != State::kOk || m_bGaveUp) {
        // A reader given up on gets nothing more: a write now could wait
        // for it for ever.
        CountKeptClosed(m_buf.Size());
        m_buf.Clear();
        return false;
    }
    if (m_buf.Size() == 0) {
        return true;
    }
    if (m_bThreaded) {
        return HandOver(ullRecords, ullReported);
    }
    std::size_t nLeft = 0;
    WriteAll(m_buf.Data(), m_buf.Size(), &nLeft, m_bKeep);
    CountKeptClosed(nLeft);
    m_buf.Clear();
    return GetState() == State::kOk;
}

void OutputStream::CountKeptClosed(std::size_t nBytes)
{
    // A reader that closed its end took no answers either: that is no
    // quiet end for them, as it is for records.
    if (m_bKeep && GetState() == State::kClosed) {
        m_ullKeptUnwritten += nBytes;
    }
}

void OutputStream::Keep(bool bKeep)
{
    if (bKeep != m_bKeep) {
        Flush();
        m_bKeep = bKeep;
    }
}

bool OutputStream::RoomForKept(std::unique_lock<std::mutex>& lock, std::size_t nBytes)
{
    // Kept lines go past the queue's bound for records, but not without
    // end: one print's worth waits for the last to go out.
    auto lastProgress = std::chrono::steady_clock::now();
    uint64_t ullSeen = m_ullWrittenBytes.load();
    while (m_nKeptQueuedBytes != 0 && m_nKeptQueuedBytes + nBytes > kQueueBytes &&
           GetState() == State::kOk) {
        m_cv.wait_for(lock, std::chrono::milliseconds(20));
        const auto now = std::chrono::steady_clock::now();
        if (m_ullWrittenBytes.load() != ullSeen) {
            ullSeen = m_ullWrittenBytes.load();
            lastProgress = now;
        } else if (now - lastProgress >= std::chrono::milliseconds(kKeptStallMs)) {
            return false;
        }
    }
    return true;
}

bool OutputStream::HandOver(uint64_t ullRecords, uint64_t ullReported)
{
    {
        std::unique_lock<std::mutex> lock(m_mu);
        if (m_bKeep ? !RoomForKept(lock, m_buf.Size())
                    : m_nQueuedBytes + m_buf.Size() > kQueueBytes) {
            if (m_bKeep) {
                m_ullKeptUnwritten += m_buf.Size();
            } else {
                m_ullDropped += ullRecords;
                m_ullUnreported += ullRecords + ullReported;
            }
            m_buf.Clear();
            return GetState() == State::kOk;
        }
        m_queue.push_back(
            {{m_buf.Data(), m_buf.Data() + m_buf.Size()}, ullRecords, ullReported, m_bKeep});
        m_nQueuedBytes += m_buf.Size();
        if (m_bKeep) {
            m_nKeptQueuedBytes += m_buf.Size();
            ++m_nKeptWaiting;
        }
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
        if (!GivenUp(batch.bKept) && GetState() == State::kOk) {
            WriteAll(batch.data.data(), batch.data.size(), &nLeft, batch.bKept);
        }
        lock.lock();
        // A reader that closed its end took no answers either: that is no
        // quiet end for them, as it is for records.
        if (nLeft != 0 && GetState() != State::kFailed) {
            if (batch.bKept) {
                m_ullKeptUnwritten += nLeft;
            } else if (GetState() == State::kOk) {
                // Given up on the reader: the records whose lines did not end.
                const char* pEnd = batch.data.data() + batch.data.size();
                const auto nLines = static_cast<uint64_t>(std::count(pEnd - nLeft, pEnd, '\n'));
                m_ullAbandoned += std::min(batch.ullRecords, nLines);
            }
        }
        m_bWriting = false;
        m_nQueuedBytes -= batch.data.size();
        if (batch.bKept) {
            m_nKeptQueuedBytes -= batch.data.size();
            --m_nKeptWaiting;
        }
        m_cv.notify_all();
    }
}

bool OutputStream::Finish()
{
    if (!m_writer.joinable()) {
        m_bThreaded = false;
        return !m_bGaveUp;
    }
    std::unique_lock<std::mutex> lock(m_mu);
    m_bStop = true;
    m_cv.notify_all();
    // However the run ended, a reader that does not read holds its records
    // up no longer than this; kept lines wait while it takes anything at
    // all, up to kKeptStallMs of nothing, or until another stop signal.
    const auto giveUp = std::chrono::steady_clock::now() + kStopGrace;
    const unsigned uSignals = StopSignalCount();
    auto lastProgress = std::chrono::steady_clock::now();
    uint64_t ullSeen = m_ullWrittenBytes.load();
    bool bKeptAtAbandon = false;
    while (!m_queue.empty() || m_bWriting) {
        const auto now = std::chrono::steady_clock::now();
        if (m_ullWrittenBytes.load() != ullSeen) {
            ullSeen = m_ullWrittenBytes.load();
            lastProgress = now;
        }
        if (now >= giveUp && !m_bAbandon) {
            m_bAbandon = true;
            bKeptAtAbandon = m_nKeptWaiting.load() != 0;
        }
        if (now - lastProgress >= std::chrono::milliseconds(kKeptStallMs) ||
            StopSignalCount() != uSignals) {
            m_bAbandonKept = true;
        }
        if (m_bAbandon) {
            // Again and again: a signal that lands just before the write
            // begins ends nothing.  Records are skipped from here on; kept
            // lines go on until m_bAbandonKept.
            pthread_kill(m_writer.native_handle(), WakeSignal());
        }
        m_cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    m_ullDropped += m_ullAbandoned;
    m_ullAbandoned = 0;
    lock.unlock();
    m_writer.join();
    m_bThreaded = false;
    // A reader that took the kept lines after its records were given up
    // on still reads.
    m_bGaveUp = m_bAbandon.load() && !(bKeptAtAbandon && !m_bAbandonKept.load());
    return !m_bGaveUp;
}

}  // namespace movra_cli
