/*
 * Runs a command with its stderr on a pipe: Start forks it, WaitFor reads until a given text
 * appears, Stop interrupts it, reads on and reaps it. Both readers append to strErr, so text seen
 * while waiting is still there after Stop.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

namespace movra_cli_bench {

bool Child::Start(const std::vector<std::string>& args, int nOutFd, int nCpu)
{
    int err[2];
    // Close-on-exec drops the pipe's own descriptors in the child; the dup2 copies stay open.
    if (pipe2(err, O_CLOEXEC) != 0) {
        return false;
    }
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& str : copy) {
        argv.push_back(&str[0]);
    }
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        PinTo(nCpu);
        dup2(nOutFd, STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execvp(argv[0], argv.data());
        // Reached only when exec fails; _exit skips the parent's inherited exit handlers and
        // buffers.
        _exit(127);
    }
    // While this end stayed open, reads would never see EOF.
    close(err[1]);
    nErr = err[0];
    return pid > 0;
}

bool Child::WaitFor(const char* pszWhat, int nTimeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (strErr.find(pszWhat) == std::string::npos) {
        const int nLeft = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd pfd = {nErr, POLLIN, 0};
        if (nLeft <= 0 || poll(&pfd, 1, nLeft) <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t n = read(nErr, buf, sizeof(buf));
        if (n <= 0) {
            return false;
        }
        strErr.append(buf, static_cast<size_t>(n));
    }
    return true;
}

int Child::Stop()
{
    kill(pid, SIGINT);
    char buf[4096];
    // Emptying the pipe before waitpid keeps a child from blocking on a full one.
    for (ssize_t n; (n = read(nErr, buf, sizeof(buf))) > 0;) {
        strErr.append(buf, static_cast<size_t>(n));
    }
    close(nErr);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

}  // namespace movra_cli_bench
