/*
 * Runs the command-line program as a child process and collects its stdout and stderr through two
 * pipes. ReadSome does all the reading: it appends to the two strings and sets a descriptor to -1
 * once its stream ends. WaitUntil and Wait loop on it until their condition holds, both streams
 * end or the deadline passes. m_nStatus stays -1 until the child is reaped, which keeps Signal and
 * the destructor from signalling a pid that may since belong to another process.
 */
#include "cli_child.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace movra_test {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as no limit.
int MsLeft(Clock::time_point deadline)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return ms.count() > 0 ? static_cast<int>(ms.count()) : 0;
}

}  // namespace

CliChild::CliChild(const std::vector<std::string>& args, const std::function<void()>& pfnInChild)
{
    int out[2], err[2];
    // Close-on-exec shuts the child's original pipe descriptors at execv; the copies dup2 puts on
    // stdout and stderr do not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> argStrings = {MOVRA_CLI_EXE};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& str : argStrings) {
        argv.push_back(&str[0]);
    }
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (pfnInChild) {
            // Runs after the redirection, so anything it writes to stdout or stderr lands in the
            // captured output.
            pfnInChild();
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    // A write end left open here would keep read from ever reporting the end of the stream, which
    // Wait relies on.
    close(out[1]);
    close(err[1]);
    m_nOut = out[0];
    m_nErr = err[0];
}

CliChild::~CliChild()
{
    if (m_pid > 0 && m_nStatus == -1) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_nOut >= 0) {
        close(m_nOut);
    }
    if (m_nErr >= 0) {
        close(m_nErr);
    }
}

bool CliChild::ReadSome(int nTimeoutMs)
{
    // A stream that has ended is -1 here, and poll skips negative descriptors.
    pollfd fds[2] = {{m_nOut, POLLIN, 0}, {m_nErr, POLLIN, 0}};
    if (poll(fds, 2, nTimeoutMs) <= 0) {
        return false;
    }
    bool bAny = false;
    char buf[65536];
    for (pollfd& p : fds) {
        if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        ssize_t n = read(p.fd, buf, sizeof(buf));
        if (n > 0) {
            (p.fd == m_nOut ? m_strOut : m_strErr).append(buf, static_cast<size_t>(n));
            bAny = true;
        } else {
            close(p.fd);
            (p.fd == m_nOut ? m_nOut : m_nErr) = -1;
        }
    }
    return bAny;
}

bool CliChild::WaitUntil(const std::function<bool(const std::string&, const std::string&)>& pred,
                         int nTimeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!pred(m_strOut, m_strErr)) {
        if ((m_nOut < 0 && m_nErr < 0) || MsLeft(deadline) == 0) {
            return false;
        }
        ReadSome(MsLeft(deadline));
    }
    return true;
}

bool CliChild::WaitRunning(int nTimeoutMs)
{
    return WaitUntil(
        [](const std::string&, const std::string& strErr) {
            return strErr.find("movraebpf: running ") != std::string::npos;
        },
        nTimeoutMs);
}

void CliChild::Signal(int nSig)
{
    if (m_pid > 0 && m_nStatus == -1) {
        kill(m_pid, nSig);
    }
}

int CliChild::Wait(int nTimeoutMs)
{
    if (m_pid <= 0) {
        return -1;
    }
    if (m_nStatus != -1) {
        return m_nStatus;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while ((m_nOut >= 0 || m_nErr >= 0) && MsLeft(deadline) > 0) {
        ReadSome(MsLeft(deadline));
    }
    int nRaw = 0;
    // A stream still open at this point means the deadline passed, so the child is killed and
    // reaped.
    if (m_nOut >= 0 || m_nErr >= 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &nRaw, 0);
        m_nStatus = -2;  // reaped, but timed out
        return -1;
    }
    waitpid(m_pid, &nRaw, 0);
    // As in a shell, death by a signal gives 128 plus its number, so SIGKILL (9) becomes 137.
    m_nStatus = WIFEXITED(nRaw) ? WEXITSTATUS(nRaw) : 128 + WTERMSIG(nRaw);
    return m_nStatus;
}

CliResult RunCli(const std::vector<std::string>& args, const std::function<void()>& pfnInChild,
                 int nTimeoutMs)
{
    CliChild child(args, pfnInChild);
    int nStatus = child.Wait(nTimeoutMs);
    return {nStatus, child.Out(), child.Err()};
}

std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::istringstream in(strText);
    std::string strLine;
    while (std::getline(in, strLine)) {
        lines.push_back(strLine);
    }
    return lines;
}

}  // namespace movra_test
