// Event delivery: polling, what the callbacks receive, lost-record reports.
#include "working_module.h"

#include "cpus.h"
#include "kernel_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace movra_test;

namespace {

// What the sink does not keep: the CPU argument of each callback.
struct CpuLog {
    uint64_t ullOwnRecords = 0;
    uint64_t ullCpuMismatches = 0;  // own records whose CPU argument is not the one they ran on
    std::set<int> lostCpus;
} g_cpuLog;

void OnSampleLogged(void* pCtx, int nCpu, void* pData, uint32_t uSize)
{
    if (uSize >= sizeof(movra_test_event)) {
        movra_test_event ev;
        std::memcpy(&ev, pData, sizeof(ev));
        if (ev.tgid == static_cast<uint32_t>(getpid())) {
            ++g_cpuLog.ullOwnRecords;
            if (ev.cpu != static_cast<uint32_t>(nCpu)) {
                ++g_cpuLog.ullCpuMismatches;
            }
        }
    }
    OnSample(pCtx, nCpu, pData, uSize);
}

void OnLostLogged(void* pCtx, int nCpu, unsigned long long ullCount)
{
    g_cpuLog.lostCpus.insert(nCpu);
    OnLost(pCtx, nCpu, ullCount);
}

class Events : public WorkingModule {
protected:
    void SetUp() override
    {
        WorkingModule::SetUp();
        g_cpuLog = CpuLog();
    }

    void StartLogged(int nPages)
    {
        OutputCapture cap;
        ASSERT_TRUE(
            m_pModule->StartWork(FixturePath("probes"), OnSampleLogged, OnLostLogged, nPages));
    }
};

TEST_F(Events, PollWithoutTrafficReturnsZeroAtOnce)
{
    LeakOracle oracle;
    StartLogged(8);
    // No program is on, so nothing can write into the buffers.
    OutputCapture cap;
    const auto tStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(0, m_pModule->EbpfEventPoll(0));
    }
    const auto tElapsed = std::chrono::steady_clock::now() - tStart;
    cap.Finish();
    EXPECT_LT(tElapsed, std::chrono::milliseconds(500));
    EXPECT_EQ("", cap.Out());
    EXPECT_EQ("", cap.Err());
    EXPECT_TRUE(Sink().events.empty());
    EXPECT_EQ(0u, Sink().ullForeign);
    EXPECT_EQ(0u, Sink().ullBadSize);
    EXPECT_EQ(0u, Sink().ullLostCalls);
    StopQuietly();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

TEST_F(Events, SamplesCarryANullContextAndTheirCpu)
{
    LeakOracle oracle;
    StartLogged(8);
    ASSERT_TRUE(Switch("on_getpgid", true));
    const uint64_t ullTag = UniqueTag();
    FireGetpgid(20, ullTag);
    // Records are waiting, so a poll finds at least one buffer ready.
    EXPECT_GT(m_pModule->EbpfEventPoll(1000), 0);
    Drain(m_pModule);
    EXPECT_EQ(20u, Sink().Count(MOVRA_KIND_TRACEPOINT, ullTag));
    EXPECT_GE(g_cpuLog.ullOwnRecords, 20u);
    EXPECT_EQ(0u, g_cpuLog.ullCpuMismatches);
    EXPECT_EQ(0u, Sink().ullBadSize);
    EXPECT_EQ(0u, Sink().ullNonNullContexts);
    StopQuietly();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// The first two CPUs this thread may run on; fewer when it has fewer.
std::vector<int> TwoAllowedCpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return cpus;
    }
    for (int i = 0; i < CPU_SETSIZE && cpus.size() < 2; ++i) {
        if (CPU_ISSET(i, &set)) {
            cpus.push_back(i);
        }
    }
    return cpus;
}

// libbpf's poll result is how many CPUs' buffers had records (one epoll
// event each), and comes back unchanged: records written on two known CPUs
// make one poll return 2, on one CPU 1, and with nothing left 0.
TEST_F(Events, PollReturnsHowManyCpusBuffersHadRecords)
{
    LeakOracle oracle;
    StartLogged(8);
    const std::vector<int> cpus = TwoAllowedCpus();
    if (cpus.size() < 2) {
        StopQuietly();
        GTEST_SKIP() << "needs two CPUs to run on";
    }
    // Only this process's records, so that no neighbour's CPU counts.
    const uint32_t uKey = 0;
    const uint32_t uTgid = static_cast<uint32_t>(getpid());
    ASSERT_TRUE(m_pModule->UpdateMapValue("tgid_filter_map", &uKey, &uTgid, 0));
    ASSERT_TRUE(Switch("on_getpgid", true));

    const uint64_t ullTwo = UniqueTag();
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        PinnedCpu pin(cpus[i]);
        ASSERT_TRUE(pin.Pinned());
        FireGetpgid(3 + static_cast<int>(i), ullTwo);
    }
    EXPECT_EQ(2, m_pModule->EbpfEventPoll(1000));
    EXPECT_EQ(7u, Sink().Count(MOVRA_KIND_TRACEPOINT, ullTwo));
    EXPECT_EQ(0, m_pModule->EbpfEventPoll(0));

    const uint64_t ullOne = UniqueTag();
    {
        PinnedCpu pin(cpus[1]);
        ASSERT_TRUE(pin.Pinned());
        FireGetpgid(4, ullOne);
    }
    EXPECT_EQ(1, m_pModule->EbpfEventPoll(1000));
    EXPECT_EQ(4u, Sink().Count(MOVRA_KIND_TRACEPOINT, ullOne));
    EXPECT_EQ(0, m_pModule->EbpfEventPoll(0));
    EXPECT_EQ(0u, g_cpuLog.ullCpuMismatches);
    StopQuietly();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

void OnWake(int) {}

// A signal ends the kernel's wait with EINTR; libbpf gives that back as
// -EINTR, and so must the poll, not 0 or a count.
TEST_F(Events, AnInterruptedPollReturnsTheNegativeError)
{
    LeakOracle oracle;
    StartLogged(8);
    struct sigaction wake = {};
    wake.sa_handler = OnWake;
    sigemptyset(&wake.sa_mask);
    struct sigaction saved = {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &wake, &saved));
    const pthread_t poller = pthread_self();
    std::atomic<bool> bDone{false};
    // Again and again: the first signal may come before the wait begins.
    std::thread waker([&] {
        while (!bDone) {
            pthread_kill(poller, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto tStart = std::chrono::steady_clock::now();
    const int nResult = m_pModule->EbpfEventPoll(5000);
    const auto tElapsed = std::chrono::steady_clock::now() - tStart;
    bDone = true;
    waker.join();
    sigaction(SIGUSR1, &saved, nullptr);
    EXPECT_EQ(-EINTR, nResult);
    EXPECT_LT(tElapsed, std::chrono::seconds(4));
    StopQuietly();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

TEST_F(Events, OverflowReachesTheLostCallback)
{
    LeakOracle oracle;
    StartLogged(1);  // one page per CPU: room for about a hundred records
    ASSERT_TRUE(Switch("on_getpgid", true));
    const int kBurst = 5000;
    const uint64_t ullTag = UniqueTag();
    const uint64_t ullAfter = UniqueTag();
    int nCpu = -1;
    uint64_t ullSeen = 0;
    {
        // Every record of the burst goes to one CPU's buffer, unpolled.
        PinnedCpu pin;
        ASSERT_TRUE(pin.Pinned());
        nCpu = pin.Cpu();
        FireGetpgid(kBurst, ullTag);
        Drain(m_pModule);
        ullSeen = Sink().Count(MOVRA_KIND_TRACEPOINT, ullTag);
        // The kernel reports the loss ahead of the next record that fits
        // in that CPU's buffer, so write a few more there.
        FireGetpgid(10, ullAfter);
        Drain(m_pModule);
    }
    EXPECT_GT(ullSeen, 0u);
    EXPECT_LT(ullSeen, static_cast<uint64_t>(kBurst));
    EXPECT_GT(Sink().ullLost, 0u);
    EXPECT_GT(Sink().ullLostCalls, 0u);
    EXPECT_EQ(1u, g_cpuLog.lostCpus.count(nCpu));
    // Each record of the burst either arrived or was counted as lost
    // (other processes' records may be among the lost too).
    EXPECT_GE(ullSeen + Sink().ullLost, static_cast<uint64_t>(kBurst));
    EXPECT_EQ(0u, Sink().ullNonNullContexts);
    // And the buffer goes on working after the overflow.
    EXPECT_EQ(10u, Sink().Count(MOVRA_KIND_TRACEPOINT, ullAfter));
    StopQuietly();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// Another process keeps the probed syscall busy; the drain must still end,
// and with this test's own records delivered.
TEST_F(Events, DrainEndsBesideSteadyForeignTraffic)
{
    LeakOracle oracle;
    Start();
    ASSERT_TRUE(Switch("on_getpgid", true));
    const pid_t busy = fork();
    ASSERT_LE(0, busy);
    if (busy == 0) {
        for (;;) {
            FireGetpgid(10, 0);
            usleep(1000);
        }
    }
    // Wait for its records, so the drain starts with traffic flowing.
    for (int i = 0; i < 200 && Sink().ullForeign == 0; ++i) {
        m_pModule->EbpfEventPoll(10);
    }
    const uint64_t ullTag = UniqueTag();
    FireGetpgid(5, ullTag);
    std::promise<bool> quiet;
    std::future<bool> done = quiet.get_future();
    std::thread drainer([&] { quiet.set_value(Drain(m_pModule)); });
    const bool bEnded =
        done.wait_for(std::chrono::milliseconds(3 * kDrainLimitMs)) == std::future_status::ready;
    // Stopping the traffic lets an unbounded drain end too, so it can be joined.
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    drainer.join();
    EXPECT_TRUE(bEnded);
    EXPECT_FALSE(done.get());  // the bound ended it, not a quiet moment
    EXPECT_LT(0u, Sink().ullForeign);
    EXPECT_EQ(5u, Sink().Count(MOVRA_KIND_TRACEPOINT, ullTag));
    StopQuietly();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

}  // namespace
