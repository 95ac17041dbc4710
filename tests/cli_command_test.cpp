// run -c CMD from the command's side: the descriptors it is started with,
// who is signalled when it or the run ends, and the terminal it reads.
#include "cli_child.h"
#include "cli_records.h"
#include "file_io.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace movra_test;

namespace {

const std::string kCaller = MOVRA_GETPGID_CALLER;

class CommandRun : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

// A standard descriptor the command was started without is /dev/null, not
// the next file it opens (libbpf's epoll descriptor, a map), so records go
// nowhere rather than somewhere, and the command -c starts finds /dev/null
// there too.  The others are left as they were: pipes here.
TEST_F(CommandRun, ClosedStandardDescriptorsAreDevNull)
{
    struct Case {
        const char* pszName;
        std::vector<int> closed;
    };
    const Case cases[] = {
        {"stdin", {0}}, {"stdout", {1}}, {"stderr", {2}}, {"all three", {0, 1, 2}}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.pszName);
        TempDir dir("movra-fds");
        ASSERT_TRUE(dir.Ok());
        const std::string strFile = dir.Path("fds");
        const uint64_t ullTag = Tag(static_cast<int>(i) + 1);
        // In text mode the command's three descriptors are the run's own.
        const std::string strCommand =
            "sh -c 'fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > " +
            strFile + "; " + kCaller + " " + std::to_string(ullTag) + " 3 >> " + strFile + "'";
        const std::vector<int> closed = c.closed;
        const auto isClosed = [&closed](int fd) {
            return std::find(closed.begin(), closed.end(), fd) != closed.end();
        };
        const CliResult r =
            RunCli({"run", FixturePath("probes"), "--prog", "on_getpgid", "-c", strCommand},
                   [closed, isClosed] {
                       int anIn[2];
                       if (!isClosed(0) && pipe(anIn) == 0) {
                           dup2(anIn[0], STDIN_FILENO);
                       }
                       for (int fd : closed) {
                           close(fd);
                       }
                   });
        EXPECT_EQ(0, r.nStatus) << r.strErr;
        const std::vector<std::string> lines = Lines(ReadFile(strFile));
        ASSERT_EQ(4u, lines.size()) << ReadFile(strFile);
        for (int fd = 0; fd <= 2; ++fd) {
            EXPECT_EQ(isClosed(fd) ? "/dev/null" : "pipe:",
                      lines[fd].substr(0, isClosed(fd) ? 9 : 5))
                << "fd " << fd << ": " << lines[fd];
        }
        EXPECT_EQ(0u, lines[3].find("getpgid caller pid=")) << lines[3];
        EXPECT_EQ(std::string::npos, r.strErr.find("cannot")) << r.strErr;
    }
}

// The pid the command wrote to strFile, once it has; -1 after nTimeoutMs.
int PidFromFile(const std::string& strFile, int nTimeoutMs = 5000)
{
    for (int nWaited = 0;; nWaited += 10) {
        const std::string str = ReadFile(strFile);
        if (!str.empty() && str.back() == '\n') {
            return std::atoi(str.c_str());
        }
        if (nWaited >= nTimeoutMs) {
            return -1;
        }
        usleep(10 * 1000);
    }
}

// Ended, or a zombie that runs no more.
bool Gone(int nPid)
{
    if (kill(nPid, 0) != 0) {
        return true;
    }
    const std::string strStat = ReadFile("/proc/" + std::to_string(nPid) + "/stat");
    const size_t n = strStat.rfind(')');
    return n != std::string::npos && n + 2 < strStat.size() && strStat[n + 2] == 'Z';
}

// Kills what a failed expectation left running.
struct KillAtEnd {
    int nPid = -1;
    ~KillAtEnd()
    {
        if (nPid > 0) {
            kill(nPid, SIGKILL);
        }
    }
};

// A command that ends by itself ends the run, and nothing is signalled:
// what it left running in the background goes on.
TEST_F(CommandRun, CommandThatEndsByItselfLeavesItsBackgroundRunning)
{
    TempDir dir("movra-bg");
    ASSERT_TRUE(dir.Ok());
    const std::string strFile = dir.Path("pid");
    const CliResult r =
        RunCli({"run", FixturePath("probes"), "--prog", "on_getpgid", "-c",
                "sh -c 'sleep 7 </dev/null >/dev/null 2>&1 & echo $! > " + strFile + "'"});
    KillAtEnd sleeper{PidFromFile(strFile, 0)};
    EXPECT_EQ(0, r.nStatus) << r.strErr;
    ASSERT_GT(sleeper.nPid, 0) << r.strErr;
    EXPECT_FALSE(Gone(sleeper.nPid)) << "the command's background sleep was ended with the run";
}

// A run that ends first (--duration, --count, Ctrl-C) ends the command's
// group and every process the filter follows, one that left the group
// with setsid among them, before it exits.
TEST_F(CommandRun, RunThatEndsFirstEndsEveryFollowedProcess)
{
    const std::vector<std::vector<std::string>> ends = {
        {"--duration", "1"}, {"--count", "3"}, {"SIGINT"}};
    for (size_t i = 0; i < ends.size(); ++i) {
        SCOPED_TRACE(ends[i].front());
        TempDir dir("movra-setsid");
        ASSERT_TRUE(dir.Ok());
        const std::string strFile = dir.Path("pid");
        const std::string strCommand =
            "sh -c 'setsid sleep 61 </dev/null >/dev/null 2>&1 & echo $! > " + strFile + "; exec " +
            kCaller + " " + std::to_string(Tag(20 + static_cast<int>(i))) + " -1 20'";
        std::vector<std::string> argv = {
            "run",     FixturePath("probes"), "--prog", "on_getpgid", "--format", "json", "-c",
            strCommand};
        const bool bSignal = ends[i].front() == "SIGINT";
        if (!bSignal) {
            argv.insert(argv.end(), ends[i].begin(), ends[i].end());
        }
        CliChild child(argv);
        KillAtEnd sleeper;
        if (bSignal) {
            ASSERT_TRUE(child.WaitRunning()) << child.Err();
            sleeper.nPid = PidFromFile(strFile);
            child.Signal(SIGINT);
        }
        EXPECT_EQ(0, child.Wait()) << child.Err();
        sleeper.nPid = PidFromFile(strFile, 0);
        ASSERT_GT(sleeper.nPid, 0) << child.Err();
        EXPECT_TRUE(Gone(sleeper.nPid)) << "the setsid sleep outlived the run: " << child.Err();
    }
}

// --wait-children: a command that leaves a child in the background ends,
// and the run goes on until the child has exited too, with its records;
// without it the run ends with the command, before the child's calls.
TEST_F(CommandRun, WaitChildrenKeepsTheRunUntilTheFollowedHaveExited)
{
    for (const bool bWait : {true, false}) {
        SCOPED_TRACE(bWait ? "--wait-children" : "without");
        TempDir dir("movra-wait");
        ASSERT_TRUE(dir.Ok());
        const std::string strFile = dir.Path("caller");
        const uint64_t ullTag = Tag(bWait ? 30 : 31);
        const std::string strCommand = "sh -c '(sleep 0.5; exec " + kCaller + " " +
                                       std::to_string(ullTag) + " 5) </dev/null >" + strFile +
                                       " 2>&1 &'";
        std::vector<std::string> argv = {
            "run",     FixturePath("probes"), "--prog", "on_getpgid", "--format", "json", "-c",
            strCommand};
        if (bWait) {
            argv.push_back("--wait-children");
        }
        const CliResult r = RunCli(argv);
        EXPECT_EQ(0, r.nStatus) << r.strErr;
        int nPid = 0;
        if (bWait) {
            ASSERT_EQ(1, std::sscanf(ReadFile(strFile).c_str(), "getpgid caller pid=%d", &nPid))
                << r.strErr;
            EXPECT_EQ(
                5u, CountOwn(r.strOut, MOVRA_KIND_TRACEPOINT, ullTag, static_cast<uint32_t>(nPid)))
                << r.strOut;
        } else {
            EXPECT_EQ(std::string::npos, r.strOut.find("\"data\"")) << r.strOut;
        }
    }
}

// In a terminal, the command's group holds it while it runs, so that a
// command that reads it (head -1 leads a group of its own) gets its line
// rather than SIGTTIN; the run takes the terminal back when the command
// ends, and with TOSTOP set its own last lines would stop it otherwise.
TEST_F(CommandRun, CommandReadsTheTerminal)
{
    int nMaster = -1;
    const pid_t pid = forkpty(&nMaster, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        termios tio{};
        tcgetattr(STDIN_FILENO, &tio);
        tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tio.c_lflag |= TOSTOP;
        tcsetattr(STDIN_FILENO, TCSANOW, &tio);
        const std::string strProbes = FixturePath("probes");
        execl(MOVRA_CLI_EXE, MOVRA_CLI_EXE, "run", strProbes.c_str(), "--prog", "on_getpgid", "-c",
              "head -1", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string strOut;
    bool bSent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!bSent && strOut.find("Ctrl-C stops") != std::string::npos) {
            bSent = write(nMaster, "movra line\n", 11) == 11;
        }
        pollfd pfd{nMaster, POLLIN, 0};
        if (poll(&pfd, 1, 100) > 0) {
            char buf[4096];
            const ssize_t n = read(nMaster, buf, sizeof buf);
            if (n <= 0) {
                break;  // EIO: the run and everything on the terminal have gone
            }
            strOut.append(buf, static_cast<size_t>(n));
        }
    }
    int nStatus = 0;
    bool bEnded = false;
    while (!(bEnded = waitpid(pid, &nStatus, WNOHANG) == pid) &&
           std::chrono::steady_clock::now() < deadline) {
        usleep(10 * 1000);  // the terminal closes a moment before the run has exited
    }
    if (!bEnded) {
        kill(pid, SIGKILL);
        waitpid(pid, &nStatus, 0);
    }
    close(nMaster);
    ASSERT_TRUE(bEnded) << "the run hung: " << strOut;
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("movra line\r\n"))
        << "head printed no line: " << strOut;
    EXPECT_NE(std::string::npos, strOut.find("command 'head' (pid ")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find(") exited with status 0")) << strOut;
}

}  // namespace
