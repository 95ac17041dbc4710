#include "run/command_child.h"

#include "process/watched_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace movra_cli {
namespace {

bool Executable(const std::string& strPath, std::string& strError)
{
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0) {
        strError = std::strerror(errno);
        return false;
    }
    // Execute permission on a directory means search, so access alone would let one through.
    if (S_ISDIR(st.st_mode)) {
        strError = std::strerror(EISDIR);
        return false;
    }
    if (access(strPath.c_str(), X_OK) != 0) {
        strError = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::string FindProgram(const std::string& strName, std::string& strError)
{
    if (strName.find('/') != std::string::npos) {
        return Executable(strName, strError) ? strName : "";
    }
    const char* pszPath = std::getenv("PATH");
    std::stringstream ss(pszPath != nullptr ? pszPath : "/usr/local/bin:/usr/bin:/bin");
    std::string strDir;
    std::string strWhy;
    while (std::getline(ss, strDir, ':')) {
        // An empty element between colons is the current directory: "/a::/b" tries /a, then ".",
        // then /b.
        const std::string strPath = (strDir.empty() ? "." : strDir) + "/" + strName;
        if (Executable(strPath, strWhy)) {
            return strPath;
        }
    }
    strError = "not found on PATH";
    return "";
}

CommandChild::~CommandChild()
{
    if (m_nGo >= 0) {
        close(m_nGo);  // EOF: the waiting child exits without running
    }
    if (m_nExecErr >= 0) {
        close(m_nExecErr);
    }
    if (!Exited()) {
        Stop();  // never waits on a command that goes on running
    }
}

bool CommandChild::Start(const std::vector<std::string>& vecArgv, bool bStdoutToStderr,
                         std::string& strError)
{
    std::string strWhy;
    const std::string strProgram = FindProgram(vecArgv.front(), strWhy);
    if (strProgram.empty()) {
        strError = "cannot start '" + vecArgv.front() + "': " + strWhy;
        return false;
    }
    int anGo[2], anErr[2];
    if (pipe2(anGo, O_CLOEXEC) != 0) {
        strError = std::string("cannot start the command: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(anErr, O_CLOEXEC) != 0) {
        strError = std::string("cannot start the command: ") + std::strerror(errno);
        close(anGo[0]);
        close(anGo[1]);
        return false;
    }
    std::vector<char*> vecArgs;
    for (const std::string& str : vecArgv) {
        vecArgs.push_back(const_cast<char*>(str.c_str()));
    }
    vecArgs.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        strError = std::string("cannot start the command: ") + std::strerror(errno);
        for (int fd : {anGo[0], anGo[1], anErr[0], anErr[1]}) {
            close(fd);
        }
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.  A group of its own, so
        // that stopping it reaches whatever it started too.
        setpgid(0, 0);
        close(anGo[1]);
        close(anErr[0]);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        char c;
        ssize_t n;
        while ((n = read(anGo[0], &c, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) {
            _exit(127);  // the run ended before its probes were on
        }
        if (bStdoutToStderr) {
            dup2(STDERR_FILENO, STDOUT_FILENO);
        }
        // Nothing of ours (BPF objects, the record stream) reaches the command.
        syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        execv(strProgram.c_str(), vecArgs.data());
        const int nErr = errno;
        if (write(anErr[1], &nErr, sizeof nErr) < 0) {
            // nothing more to say
        }
        _exit(127);
    }
    setpgid(pid, pid);  // also here: whichever runs first, the group is there before Release
    close(anGo[0]);
    close(anErr[1]);
    m_strName = vecArgv.front();
    m_pid = pid;
    m_nGo = anGo[1];
    m_nExecErr = anErr[0];
    return true;
}

void CommandChild::GiveTerminal()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (isatty(fd) == 0 || tcgetpgrp(fd) != getpgrp()) {
            continue;  // not a terminal, or one we are in the background of
        }
        // Ignored from here until it is taken back: our own writes to the
        // terminal, and the call that takes it back, would stop us.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGTTOU, &ignore, &m_ttou);
        if (tcsetpgrp(fd, m_pid) == 0) {
            m_nTerminal = fd;
        } else {
            sigaction(SIGTTOU, &m_ttou, nullptr);
        }
        return;
    }
}

void CommandChild::TakeTerminal()
{
    if (m_nTerminal < 0) {
        return;
    }
    tcsetpgrp(m_nTerminal, getpgrp());
    sigaction(SIGTTOU, &m_ttou, nullptr);
    m_nTerminal = -1;
}

bool CommandChild::Release(std::string& strError)
{
    GiveTerminal();  // before it runs: its first read may be of the terminal
    const char c = 'g';
    const bool bSent = write(m_nGo, &c, 1) == 1;
    close(m_nGo);
    m_nGo = -1;
    int nErr = 0;
    ssize_t n;
    while ((n = read(m_nExecErr, &nErr, sizeof nErr)) < 0 && errno == EINTR) {
    }
    close(m_nExecErr);
    m_nExecErr = -1;
    if (!bSent || n == static_cast<ssize_t>(sizeof nErr)) {
        strError = "cannot start '" + m_strName + "': " + std::strerror(bSent ? nErr : EPIPE);
        Exited();
        return false;
    }
    return true;
}

bool CommandChild::Exited()
{
    if (m_bReaped) {
        return true;
    }
    if (m_pid <= 0) {
        return false;
    }
    int nStatus = 0;
    const pid_t r = waitpid(m_pid, &nStatus, WNOHANG);
    if (r == m_pid) {
        m_nStatus = nStatus;
        m_bReaped = true;
        TakeTerminal();
    }
    return m_bReaped;
}

bool CommandChild::AllGone(const std::vector<pid_t>& others) const
{
    if (kill(-m_pid, 0) == 0 || errno != ESRCH) {
        return false;
    }
    for (pid_t pid : others) {
        if (!ProcessGone(pid)) {
            return false;
        }
    }
    return true;
}

void CommandChild::Stop(const std::vector<pid_t>& others)
{
    if (m_pid <= 0) {
        return;
    }
    // A command may ignore SIGTERM, and what it started may outlive it; the
    // run must end all the same, and leave none of them behind.
    constexpr int kGraceMs = 2000;
    Exited();
    std::vector<pid_t> rest;
    for (pid_t pid : others) {
        if (pid > 0 && pid != m_pid && pid != getpid()) {
            rest.push_back(pid);
        }
    }
    if (AllGone(rest)) {
        TakeTerminal();
        return;
    }
    const auto signalAll = [&](int nSig) {
        kill(-m_pid, nSig);
        for (pid_t pid : rest) {
            kill(pid, nSig);
        }
    };
    signalAll(SIGTERM);
    for (int nWaited = 0; nWaited < kGraceMs && !(Exited() && AllGone(rest)); nWaited += 10) {
        usleep(10 * 1000);
    }
    if (!AllGone(rest)) {
        signalAll(SIGKILL);
    }
    if (!m_bReaped) {
        int nStatus = 0;
        while (waitpid(m_pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        m_nStatus = nStatus;
        m_bReaped = true;
    }
    TakeTerminal();
}

int CommandChild::ExitStatus() const
{
    if (WIFEXITED(m_nStatus)) {
        return WEXITSTATUS(m_nStatus);
    }
    if (WIFSIGNALED(m_nStatus)) {
        // Signal 9 gives 137, as a shell reports it.
        return 128 + WTERMSIG(m_nStatus);
    }
    return 1;
}

std::string CommandChild::Describe() const
{
    if (WIFSIGNALED(m_nStatus)) {
        return "was killed by signal " + std::to_string(WTERMSIG(m_nStatus)) + " (" +
               strsignal(WTERMSIG(m_nStatus)) + ")";
    }
    return "exited with status " + std::to_string(ExitStatus());
}

}  // namespace movra_cli
