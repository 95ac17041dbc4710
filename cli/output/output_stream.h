// Where record lines are written: stdout, or, for machine-readable output,
// the original stdout with the library's own stdout lines moved to stderr.
// Lines collect in one reusable buffer.  On a pipe or a socket, a writer thread takes
// each filled buffer through a bounded queue, so that a reader's pause
// stalls the writer and not the poll; records that do not fit in the queue
// are dropped and counted.  What is written while Keep() is on (answers, map
// dumps) is never dropped for room: it waits for a reader that reads,
// however slowly, and is given up only on one that takes nothing for
// kKeptStall, or on a second stop signal.  Only whole lines go out, as far
// as the reader takes anything at all.  Elsewhere the buffer leaves in one
// write(2) per poll batch, or sooner when it fills.
#ifndef MOVRA_CLI_OUTPUT_STREAM_H
#define MOVRA_CLI_OUTPUT_STREAM_H

#include "encoding/out_buffer.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace movra_cli {

class OutputStream {
public:
    enum class State {
        kOk,
        kClosed,  // the reader went away (EPIPE): a quiet end
        kFailed,  // anything else: Error() says what
    };

    // Lines go out once this much is buffered, even inside a poll batch.
    static constexpr std::size_t kFlushBytes = 1 << 16;
    // What a pipe on the output is asked to hold (the unprivileged maximum).
    static constexpr int kPipeBytes = 1 << 20;
    // What the writer thread may hold while a pipe's reader pauses: a 50 ms
    // pause at 1.6 M records/s of text.
    static constexpr std::size_t kQueueBytes = 8 << 20;
    // How long kept lines wait for a reader that takes nothing at all.
    static constexpr int kKeptStallMs = 10000;

    OutputStream() : m_buf(2 * kFlushBytes) {}
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    bool Open(bool bSplitStdout, std::string& strError);
    // Writes to nFd, which the caller keeps open until Finish().
    void Use(int nFd);

    // Where sinks append whole lines.
    OutBuffer& Buffer() { return m_buf; }
    // While on, what is flushed is kept: never dropped for room.  The
    // buffer is flushed at each change, so a batch is one or the other.
    void Keep(bool bKeep);
    bool Full() const { return m_buf.Size() >= kFlushBytes; }
    // Writes what is buffered, or hands it to the writer thread; the buffer
    // holds ullRecords records and the report of ullReported dropped ones,
    // counted again when it is dropped in turn.  False once the output has
    // ended.
    bool Flush(uint64_t ullRecords = 0, uint64_t ullReported = 0);
    // Returns once everything handed over is written and the writer thread
    // has gone; from then on Flush writes itself.  A reader that does not
    // read gets half a second; then the rest is dropped and it returns
    // false.
    bool Finish();

    State GetState() const { return m_state.load(std::memory_order_acquire); }
    const std::string& Error() const { return m_strError; }
    // Records share a terminal with the status line.
    bool IsTerminal() const { return m_bTerminal; }
    // Records dropped because the writer thread's queue was full.
    uint64_t Dropped() const { return m_ullDropped; }
    // Bytes of kept lines that never went out: the reader took nothing.
    uint64_t KeptUnwritten() const { return m_ullKeptUnwritten; }
    // Dropped records (and reports of them) not reported in the output yet.
    uint64_t TakeUnreported();

private:
    // A copy of the buffer, sized to fit: one allocation per batch, none
    // per record, and the queue's bytes are what it really holds.
    struct Batch {
        std::vector<char> data;
        uint64_t ullRecords = 0;
        uint64_t ullReported = 0;
        bool bKept = false;
    };

    bool GivenUp(bool bKept) const;
    // True when every byte went out; *pnLeft: how many did not.  Given up
    // inside a line, it still ends that line if the reader takes it.
    bool WriteAll(const char* p, std::size_t nLeft, std::size_t* pnLeft = nullptr,
                  bool bKept = false);
    // Kept bytes the reader's closed end refused, counted as unwritten.
    void CountKeptClosed(std::size_t nBytes);
    bool Written(const char* p, std::size_t n, std::size_t* pnLeft, const char* pEnd, bool bKept);
    void EndLine(const char* pBegin, const char* pEnd, std::size_t& nLeft);
    void Fail(State state, std::string strError);
    bool HandOver(uint64_t ullRecords, uint64_t ullReported);
    // Under m_mu: until the writer has room for nBytes more kept bytes;
    // false when the reader took nothing for kKeptStallMs.
    bool RoomForKept(std::unique_lock<std::mutex>& lock, std::size_t nBytes);
    void WriterMain();

    int m_nFd = 1;
    bool m_bOwnFd = false;
    bool m_bTerminal = false;
    bool m_bThreaded = false;
    std::atomic<State> m_state{State::kOk};
    std::string m_strError;  // written before m_state leaves kOk
    OutBuffer m_buf;
    uint64_t m_ullDropped = 0;
    uint64_t m_ullUnreported = 0;
    bool m_bKeep = false;
    bool m_bGaveUp = false;           // Finish gave up on the reader: nothing more is written
    uint64_t m_ullKeptUnwritten = 0;  // under m_mu while the writer runs

    // Shared with the writer thread, under m_mu.
    std::thread m_writer;
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<Batch> m_queue;
    std::size_t m_nQueuedBytes = 0;
    uint64_t m_ullAbandoned = 0;  // records handed over but not written
    bool m_bWriting = false;      // a batch is out of the queue, being written
    bool m_bStop = false;
    std::size_t m_nKeptQueuedBytes = 0;
    std::atomic<std::size_t> m_nKeptWaiting{0};  // kept batches queued or being written
    std::atomic<uint64_t> m_ullWrittenBytes{0};  // the reader's progress
    std::atomic<bool> m_bAbandon{false};         // records: given up on the reader
    std::atomic<bool> m_bAbandonKept{false};     // kept lines too
};

}  // namespace movra_cli

#endif
