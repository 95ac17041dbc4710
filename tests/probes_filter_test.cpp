// Probes::FilterProcess: the programs that call movraebpf_wanted() see the
// process, and with its descendants a grandchild of `sh -c`, while another
// process makes the same calls.
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "test_event.h"

#include <movraebpf/probes.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace movra_test;

namespace {

// Counts the getpgid records that pass a filter set on a child process. The tests that expect
// records keep one order: start the probes, fork a shell held on a pipe, filter on its pid, enable
// the program, release the shell, then poll until it is reaped. The record callback copies what
// arrives into a vector, which is examined after Stop(). The last test needs no child and checks
// the errors FilterProcess gives.
const std::string kCaller = MOVRA_GETPGID_CALLER;

// A child held on a pipe until Release, so that the filter is set before
// it runs anything; its stdout is read back.
class HeldShell {
public:
    // A failed pipe or fork leaves m_pid at -1, so callers check that Pid() is above 0 before they
    // filter on it.
    explicit HeldShell(const std::string& strScript)
    {
        int anGo[2], anOut[2];
        if (pipe(anGo) != 0 || pipe(anOut) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            // With its own copy of the write end open, the child would never see end of file.
            // Closed, a parent that goes away without Release() makes the read return 0, and the
            // child exits with 96.
            close(anGo[1]);
            char c;
            if (read(anGo[0], &c, 1) != 1) {
                _exit(96);
            }
            dup2(anOut[1], STDOUT_FILENO);
            // exec keeps the process id, so a filter set on Pid() while the child was held applies
            // to the shell.
            execl("/bin/sh", "sh", "-c", strScript.c_str(), static_cast<char*>(nullptr));
            _exit(97);
        }
        close(anGo[0]);
        // The read loop in Reaped() reaches end of file only when no write end is left open, this
        // one included.
        close(anOut[1]);
        m_nGo = anGo[1];
        m_nOut = anOut[0];
    }
    ~HeldShell()
    {
        // Still positive when a test ends before the child was reaped. The guard matters, since
        // kill() takes -1 as every process it may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_nGo, m_nOut}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    pid_t Pid() const { return m_pid; }
    void Release() { (void)!write(m_nGo, "g", 1); }
    // True once it has exited (status 0); its output is then all in Out().
    bool Reaped(int& nStatus)
    {
        if (waitpid(m_pid, &nStatus, WNOHANG) != m_pid) {
            return false;
        }
        m_pid = -1;
        char sz[256];
        // Nothing is read before the shell has exited, so the script's output has to fit in the
        // pipe's buffer; a writer blocked on a full pipe would never exit.
        for (ssize_t n; (n = read(m_nOut, sz, sizeof sz)) > 0;) {
            m_strOut.append(sz, static_cast<size_t>(n));
        }
        return true;
    }
    const std::string& Out() const { return m_strOut; }

private:
    pid_t m_pid = -1;
    int m_nGo = -1;
    int m_nOut = -1;
    std::string m_strOut;
};

class ProbesFilter : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

TEST_F(ProbesFilter, ProcessWithAndWithoutItsDescendants)
{
    for (bool bDescendants : {true, false}) {
        SCOPED_TRACE(bDescendants ? "with descendants" : "the process alone");
        // Each pass has its own tag: for pid 1000 it is 0x6e000fa0 alone and 0x6e000fa1 with
        // descendants. The highest possible, 0x6e03fffd, stays below the tags of the thread test,
        // which begin at 0x6e800000.
        const uint64_t ullTag =
            0x6e000000u + static_cast<uint64_t>(getpid() & 0xffff) * 4 + bDescendants;
        LeakOracle oracle;
        std::vector<movra_test_event> events;
        movra::Options opts;
        opts.object = FixturePath("probes");
        opts.on_record = [&events](int, const void* pData, uint32_t uSize) {
            movra_test_event ev;
            if (uSize >= sizeof ev) {
                std::memcpy(&ev, pData, sizeof ev);
                events.push_back(ev);
            }
        };
        movra::Probes probes;
        ASSERT_TRUE(probes.Start(opts));
        // The closing "true" in each script keeps a shell from replacing itself with its last
        // command, so the caller runs two levels below the filtered shell.
        HeldShell shell("sh -c \"" + kCaller + " " + std::to_string(ullTag) + " 5; true\"; true");
        ASSERT_GT(shell.Pid(), 0);
        const movra::Status st = probes.FilterProcess(shell.Pid(), bDescendants);
        ASSERT_TRUE(st) << st.message();
        // Enabled after the filter is in place, so there is no moment at which the program runs
        // unfiltered.
        ASSERT_TRUE(probes.Enable("on_getpgid"));
        shell.Release();
        // This process calls alike all the while: none of it passes.
        int nStatus = -1;
        // If the rounds run out first, nStatus is still -1 and the check for 0 below fails.
        for (int i = 0; i < 200 && !shell.Reaped(nStatus); ++i) {
            FireGetpgid(1, ullTag);
            probes.Poll(10);
        }
        FireGetpgid(5, ullTag);
        probes.Poll(100);
        probes.Stop();
        ASSERT_EQ(0, nStatus);
        int nPid = 0, nPpid = 0;
        ASSERT_EQ(2,
                  std::sscanf(shell.Out().c_str(), "getpgid caller pid=%d ppid=%d", &nPid, &nPpid))
            << shell.Out();
        EXPECT_NE(nPpid, static_cast<int>(shell.Pid()))
            << "the caller is to be the shell's grandchild";
        size_t nTagged = 0;
        for (const movra_test_event& ev : events) {
            EXPECT_NE(static_cast<uint32_t>(getpid()), ev.tgid) << "a record of this process";
            nTagged += ev.arg == ullTag && ev.tgid == static_cast<uint32_t>(nPid);
            if (!bDescendants) {
                EXPECT_EQ(static_cast<uint32_t>(shell.Pid()), ev.tgid)
                    << "a record from outside the process";
            }
        }
        // The caller makes five calls. It has a pid of its own, so the filter on the shell alone
        // lets none of them through.
        EXPECT_EQ(bDescendants ? 5u : 0u, nTagged);
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
}

// With its descendants followed, a process stays in the filter after its
// first thread has ended while another goes on calling.
TEST_F(ProbesFilter, ProcessStaysWhileAThreadOfItRuns)
{
    const uint64_t ullTag = 0x6e800000u + static_cast<uint64_t>(getpid() & 0xffff);
    std::vector<movra_test_event> events;
    movra::Options opts;
    opts.object = FixturePath("probes");
    opts.on_record = [&events](int, const void* pData, uint32_t uSize) {
        movra_test_event ev;
        if (uSize >= sizeof ev) {
            std::memcpy(&ev, pData, sizeof ev);
            events.push_back(ev);
        }
    };
    movra::Probes probes;
    ASSERT_TRUE(probes.Start(opts));
    // "exec" puts the caller in the shell's place under the same pid, so the filtered process is
    // the caller itself and not a child of it.
    HeldShell shell("exec " + std::string(MOVRA_THREAD_CALLER) + " leader-exits " +
                    std::to_string(ullTag));
    const pid_t nPid = shell.Pid();  // Reaped() forgets it
    ASSERT_GT(nPid, 0);
    const movra::Status st = probes.FilterProcess(nPid, true);
    ASSERT_TRUE(st) << st.message();
    ASSERT_TRUE(probes.Enable("on_getpgid"));
    shell.Release();
    int nStatus = -1;
    for (int i = 0; i < 300 && !shell.Reaped(nStatus); ++i) {
        probes.Poll(10);
    }
    probes.Poll(100);
    probes.Stop();
    ASSERT_EQ(0, nStatus);
    size_t nTagged = 0;
    for (const movra_test_event& ev : events) {
        nTagged += ev.arg == ullTag && ev.tgid == static_cast<uint32_t>(nPid) ? 1 : 0;
    }
    EXPECT_EQ(5u, nTagged);
}

// The refusals come from three states: not started, started on an object without the filter's map,
// and started on one that has it. In the last, pid 0 is the sole thing left to refuse.
TEST_F(ProbesFilter, RefusedWithItsReason)
{
    movra::Probes probes;
    movra::Status st = probes.FilterProcess(getpid(), false);
    EXPECT_EQ(EINVAL, st.error()) << st.message();
    movra::Options opts;
    opts.object = FixturePath("no_filter");
    ASSERT_TRUE(probes.Start(opts));
    st = probes.FilterProcess(getpid(), true);
    EXPECT_EQ(ENOENT, st.error());
    EXPECT_EQ(
        FixturePath("no_filter") +
            " has no process filter (no map movraebpf_state): build it with #include <movraebpf.bpf.h>",
        st.message());
    probes.Stop();
    opts.object = FixturePath("probes");
    ASSERT_TRUE(probes.Start(opts));
    st = probes.FilterProcess(0, false);
    EXPECT_EQ(EINVAL, st.error());
    EXPECT_EQ("FilterProcess: 0 is not a process id", st.message());
}

}  // namespace
