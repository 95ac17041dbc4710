// The object file changes between its check and its use: another file (a
// FIFO, a truncated object) is renamed over the path again and again while
// list, run and StartWork read it.  Each reads the file once, so each either
// works on the good object or refuses the other one; none waits on the FIFO
// or hands libbpf bytes it has not checked.
#include "cli_child.h"
#include "event_sink.h"
#include "file_io.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "movraebpf.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace movra_test;

namespace {

// Renames each of the sources over the target in turn, until stopped.
class Swapper {
public:
    Swapper(const TempDir& dir, std::vector<std::string> sources, std::string strTarget)
        : m_strTemp(dir.Path("swap.tmp")),
          m_sources(std::move(sources)),
          m_strTarget(std::move(strTarget))
    {
        m_thread = std::thread([this] {
            for (size_t i = 0; !m_bStop.load(); i = (i + 1) % m_sources.size()) {
                unlink(m_strTemp.c_str());
                if (link(m_sources[i].c_str(), m_strTemp.c_str()) == 0 &&
                    rename(m_strTemp.c_str(), m_strTarget.c_str()) == 0) {
                    ++m_nSwaps;
                }
            }
        });
    }
    ~Swapper()
    {
        m_bStop = true;
        m_thread.join();
    }
    long Swaps() const { return m_nSwaps.load(); }

private:
    std::string m_strTemp;
    std::vector<std::string> m_sources;
    std::string m_strTarget;
    std::atomic<bool> m_bStop{false};
    std::atomic<long> m_nSwaps{0};
    std::thread m_thread;
};

struct SwapFiles {
    TempDir dir{"movra-swap"};
    std::string strTarget = dir.Path("obj.bpf.o");
    std::vector<std::string> sources;

    SwapFiles()
    {
        const std::string strGood = ReadFile(FixturePath("record_kinds"));
        sources.push_back(WriteFile(dir.Path("good.o"), strGood));
        sources.push_back(dir.Fifo("fifo.o"));
        sources.push_back(
            WriteFile(dir.Path("truncated.o"), strGood.substr(0, strGood.size() / 2)));
        WriteFile(strTarget, strGood);
    }
};

// A hang shows as the time-out: 2 s is a hundred times what one run takes.
const int kRunTimeoutMs = 2000;

TEST(ObjectSwap, ListReadsTheFileOnce)
{
    SwapFiles files;
    ASSERT_TRUE(files.dir.Ok());
    int nListed = 0, nRefused = 0;
    {
        Swapper swapper(files.dir, files.sources, files.strTarget);
        for (int i = 0; i < 200; ++i) {
            const CliResult r = RunCli({"list", files.strTarget}, {}, kRunTimeoutMs);
            ASSERT_NE(-1, r.nStatus) << "run " << i << " hung: " << r.strErr;
            ASSERT_TRUE(r.nStatus == 0 || r.nStatus == 1)
                << "run " << i << ": status " << r.nStatus << ", " << r.strErr;
            if (r.nStatus == 0) {
                EXPECT_EQ(0u, r.strOut.find("programs\n")) << r.strOut;
                ++nListed;
            } else {
                EXPECT_EQ(0u, r.strErr.find("movraebpf list: " + files.strTarget + ": "))
                    << r.strErr;
                ++nRefused;
            }
        }
        EXPECT_GT(swapper.Swaps(), 200);
    }
    // Both kinds of file were met.
    EXPECT_GT(nListed, 0);
    EXPECT_GT(nRefused, 0);
}

TEST(ObjectSwap, RunReadsTheFileOnce)
{
    MOVRA_REQUIRE_KERNEL();
    SwapFiles files;
    ASSERT_TRUE(files.dir.Ok());
    Swapper swapper(files.dir, files.sources, files.strTarget);
    // A program the object lacks: refused after the object is read, before
    // anything is loaded, so each run is short.
    for (int i = 0; i < 100; ++i) {
        const CliResult r =
            RunCli({"run", files.strTarget, "--prog", "no_such_prog"}, {}, kRunTimeoutMs);
        ASSERT_EQ(1, r.nStatus) << "run " << i << " (-1: hung): " << r.strErr;
        EXPECT_EQ(0u, r.strErr.find("movraebpf: ")) << r.strErr;
    }
}

// -c and -p read the process filter's maps and programs from the object
// too: from the image that was checked, not from the path a second time.
// A run that gets past the check loads what it read, or is refused by the
// library's own read; none dies or waits.
TEST(ObjectSwap, RunWithProcessFilterReadsTheFileOnce)
{
    MOVRA_REQUIRE_KERNEL();
    SwapFiles files;
    ASSERT_TRUE(files.dir.Ok());
    Swapper swapper(files.dir, files.sources, files.strTarget);
    const std::vector<std::vector<std::string>> filters = {{"-p", std::to_string(getpid())},
                                                           {"-c", "true"}};
    int nRan = 0;
    for (int i = 0; i < 60; ++i) {
        std::vector<std::string> argv = {"run",        files.strTarget, "--prog",
                                         "on_getpgid", "--duration",    "0.01"};
        argv.insert(argv.end(), filters[i % 2].begin(), filters[i % 2].end());
        const CliResult r = RunCli(argv, {}, 4 * kRunTimeoutMs);
        ASSERT_NE(-1, r.nStatus) << "run " << i << " hung: " << r.strErr;
        ASSERT_TRUE(r.nStatus == 0 || r.nStatus == 1)
            << "run " << i << ": status " << r.nStatus << ", " << r.strErr;
        nRan += r.nStatus == 0 ? 1 : 0;
    }
    EXPECT_GT(swapper.Swaps(), 60);
    EXPECT_GT(nRan, 0) << "the good object never ran";
}

// In a child, which the test can kill when it hangs: StartWork 200 times.
// The child is forked before the swapping thread starts, since a lock that
// thread held at the fork (the allocator's, under a sanitizer) would never
// be let go in the child; it waits for the swapping to begin.  It reports
// each call's end, so only one call that takes over 20 s fails the test,
// not a slow machine.
TEST(ObjectSwap, StartWorkReadsTheFileOnce)
{
    SwapFiles files;
    ASSERT_TRUE(files.dir.Ok());
    int fds[2];
    int go[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(go, O_CLOEXEC));
    constexpr int kCalls = 200;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        close(go[1]);
        char cGo = 0;
        if (read(go[0], &cGo, 1) != 1) {
            _exit(3);
        }
        const int fdNull = open("/dev/null", O_WRONLY);
        dup2(fdNull, STDOUT_FILENO);
        dup2(fdNull, STDERR_FILENO);
        IEbpfInterfaceBase* pModule = EbpfGetModuleBase();
        for (int i = 0; i < kCalls; ++i) {
            if (pModule->StartWork(files.strTarget, OnSample, OnLost, 8)) {
                pModule->StopWork();
            }
            const char c = 'x';
            if (write(fds[1], &c, 1) != 1) {
                _exit(2);
            }
        }
        _exit(0);
    }
    close(fds[1]);
    close(go[0]);
    Swapper swapper(files.dir, files.sources, files.strTarget);
    const char cGo = 'g';
    EXPECT_EQ(1, write(go[1], &cGo, 1));
    close(go[1]);
    int nDone = 0;
    bool bStalled = false;
    while (nDone < kCalls) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 20000) <= 0) {
            bStalled = true;
            break;
        }
        char buf[64];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) {
            break;  // the child ended early: its status says how
        }
        nDone += static_cast<int>(n);
    }
    close(fds[0]);
    if (bStalled) {
        kill(pid, SIGKILL);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    ASSERT_FALSE(bStalled) << "StartWork hung on a file swapped in after its check (call "
                           << nDone + 1 << ")";
    ASSERT_TRUE(WIFEXITED(nStatus)) << "killed by signal " << WTERMSIG(nStatus);
    EXPECT_EQ(0, WEXITSTATUS(nStatus));
    EXPECT_EQ(kCalls, nDone);
}

}  // namespace
