// Runs the movraebpf executable as a child process with its stdout and
// stderr on pipes, for the command-line tests.
#ifndef MOVRA_TEST_CLI_CHILD_H
#define MOVRA_TEST_CLI_CHILD_H

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace movra_test {

class CliChild {
public:
    // Starts MOVRA_CLI_EXE with args; pfnInChild runs in the child just
    // before exec (drop capabilities, set the environment).
    explicit CliChild(const std::vector<std::string>& args,
                      const std::function<void()>& pfnInChild = {});
    ~CliChild();
    CliChild(const CliChild&) = delete;
    CliChild& operator=(const CliChild&) = delete;

    // Reads output until pred(out, err) holds or nTimeoutMs passes.
    bool WaitUntil(const std::function<bool(const std::string&, const std::string&)>& pred,
                   int nTimeoutMs);
    // Waits for the line the command prints once every probe is on.
    bool WaitRunning(int nTimeoutMs = 10000);
    void Signal(int nSig);
    // Reads to the end and reaps the child: its exit status, 128 + signal
    // when a signal ended it, -1 when it had to be killed after nTimeoutMs.
    int Wait(int nTimeoutMs = 15000);

    pid_t Pid() const { return m_pid; }
    const std::string& Out() const { return m_strOut; }
    const std::string& Err() const { return m_strErr; }

private:
    bool ReadSome(int nTimeoutMs);

    pid_t m_pid = -1;
    int m_nOut = -1;
    int m_nErr = -1;
    int m_nStatus = -1;
    std::string m_strOut;
    std::string m_strErr;
};

struct CliResult {
    int nStatus;
    std::string strOut;
    std::string strErr;
};

// Runs the command to its end.
CliResult RunCli(const std::vector<std::string>& args, const std::function<void()>& pfnInChild = {},
                 int nTimeoutMs = 15000);

// Lines of text, without their newlines.
std::vector<std::string> Lines(const std::string& strText);

}  // namespace movra_test

#endif
