// Where record lines are written: stdout, or, for machine-readable output,
// the original stdout with the library's own stdout lines moved to stderr.
#ifndef MOVRA_CLI_OUTPUT_STREAM_H
#define MOVRA_CLI_OUTPUT_STREAM_H

#include <cstdio>
#include <string>
#include <string_view>

namespace movra_cli {

class OutputStream {
public:
    OutputStream() = default;
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    bool Open(bool bSplitStdout, std::string& strError);
    void Write(std::string_view str);
    // False once the output failed (the reader went away).
    bool Flush();
    // Records share a terminal with the status line.
    bool IsTerminal() const { return m_bTerminal; }

private:
    FILE* m_pOut = stdout;
    bool m_bTerminal = false;
};

}  // namespace movra_cli

#endif
