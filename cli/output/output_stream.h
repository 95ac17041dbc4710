// Where record lines are written: stdout, or, for machine-readable output,
// the original stdout with the library's own stdout lines moved to stderr.
// Lines collect in one reusable buffer and leave in one write(2) per poll
// batch, or sooner when the buffer fills.
#ifndef MOVRA_CLI_OUTPUT_STREAM_H
#define MOVRA_CLI_OUTPUT_STREAM_H

#include "output/out_buffer.h"

#include <cstddef>
#include <string>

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

    OutputStream() : m_buf(2 * kFlushBytes) {}
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    bool Open(bool bSplitStdout, std::string& strError);

    // Where sinks append whole lines.
    OutBuffer& Buffer() { return m_buf; }
    bool Full() const { return m_buf.Size() >= kFlushBytes; }
    // Writes what is buffered; false once the output has ended.
    bool Flush();

    State GetState() const { return m_state; }
    const std::string& Error() const { return m_strError; }
    // Records share a terminal with the status line.
    bool IsTerminal() const { return m_bTerminal; }

private:
    int m_nFd = 1;
    bool m_bOwnFd = false;
    bool m_bTerminal = false;
    State m_state = State::kOk;
    std::string m_strError;
    OutBuffer m_buf;
};

}  // namespace movra_cli

#endif
