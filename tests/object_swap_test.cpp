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
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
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
        : m_strTemp(dir.Path("swap.tmp")), m_sources(std::move(sources)), m_strTarget(std::move(strTarget))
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
        sources.push_back(WriteFile(dir.Path("truncated.o"), strGood.substr(0, strGood.size() / 2)));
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
            ASSERT_TRUE(r.nStatus == 0 || r.nStatus == 1) << "run " << i << ": status " << r.nStatus << ", " << r.strErr;
            if (r.nStatus == 0) {
                EXPECT_EQ(0u, r.strOut.find("programs\n")) << r.strOut;
                ++nListed;
            } else {
                EXPECT_EQ(0u, r.strErr.find("movraebpf list: " + files.strTarget + ": ")) << r.strErr;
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
        const CliResult r = RunCli({"run", files.strTarget, "--prog", "no_such_prog"}, {}, kRunTimeoutMs);
        ASSERT_EQ(1, r.nStatus) << "run " << i << " (-1: hung): " << r.strErr;
        EXPECT_EQ(0u, r.strErr.find("movraebpf: ")) << r.strErr;
    }
}

// In a child, which the test can kill when it hangs: StartWork 200 times.
TEST(ObjectSwap, StartWorkReadsTheFileOnce)
{
    SwapFiles files;
    ASSERT_TRUE(files.dir.Ok());
    Swapper swapper(files.dir, files.sources, files.strTarget);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fdNull = open("/dev/null", O_WRONLY);
        dup2(fdNull, STDOUT_FILENO);
        dup2(fdNull, STDERR_FILENO);
        IEbpfInterfaceBase* pModule = EbpfGetModuleBase();
        for (int i = 0; i < 200; ++i) {
            if (pModule->StartWork(files.strTarget, OnSample, OnLost, 8)) {
                pModule->StopWork();
            }
        }
        _exit(0);
    }
    int nStatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t done = 0;
    while ((done = waitpid(pid, &nStatus, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &nStatus, 0);
        FAIL() << "StartWork hung on a file swapped in after its check";
    }
    ASSERT_TRUE(WIFEXITED(nStatus)) << "killed by signal " << WTERMSIG(nStatus);
    EXPECT_EQ(0, WEXITSTATUS(nStatus));
}

}  // namespace
