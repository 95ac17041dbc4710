// Many start/stop cycles with real traffic: whatever one cycle opens, the
// next must find closed again, in the process and in the kernel.
#include "event_sink.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "movraebpf.h"
#include "output_capture.h"
#include "sanitizers.h"
#include "symbol_offset.h"
#include "working_module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" long movra_target_a(long tag);
extern "C" long movra_target_b(long tag);

using namespace movra_test;

namespace {

const int kCycles = 50;
// Allowed growth of the resident set over the measured cycles, after one
// warm-up cycle has paid for libbpf's and libc's one-time allocations.
const long kRssToleranceKiB = 2048;

long ResidentKiB()
{
    std::ifstream in("/proc/self/statm");
    long nSize = 0, nResident = 0;
    in >> nSize >> nResident;
    return nResident * (sysconf(_SC_PAGESIZE) / 1024);
}

class Stress : public WorkingModule {
protected:
    void SetUp() override
    {
        WorkingModule::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_ullOffsetA = OffsetOf(MOVRA_TARGET_LIB, "movra_target_a");
        m_ullOffsetB = OffsetOf(MOVRA_TARGET_LIB, "movra_target_b");
    }
    // One cycle: start, a tracepoint and two uprobes on, one record from
    // each, stop.  Empty when all went as it should.
    std::string Cycle(uint64_t ullTag)
    {
        Sink().Reset();
        if (!m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, 8)) {
            return "StartWork failed";
        }
        if (!m_pModule->SetEventEnableByName("on_getpgid", true) ||
            !m_pModule->SetUprobeEventV2("on_uprobe", MOVRA_TARGET_LIB, m_ullOffsetA, false, -1,
                                         true, false) ||
            !m_pModule->SetUprobeEvent("on_uretprobe", MOVRA_TARGET_LIB, m_ullOffsetB, true, -1,
                                       true)) {
            m_pModule->StopWork();
            return "a probe did not attach";
        }
        FireGetpgid(1, ullTag);
        movra_target_a(static_cast<long>(ullTag));
        movra_target_b(static_cast<long>(ullTag));
        Drain(m_pModule);
        m_pModule->StopWork();
        const size_t nTp = Sink().Count(MOVRA_KIND_TRACEPOINT, ullTag);
        const size_t nUp = Sink().Count(MOVRA_KIND_UPROBE, ullTag);
        const size_t nRet = Sink().Count(MOVRA_KIND_URETPROBE, ullTag + 2000);
        if (nTp != 1 || nUp != 1 || nRet != 1) {
            return "records: tracepoint " + std::to_string(nTp) + ", uprobe " +
                   std::to_string(nUp) + ", uretprobe " + std::to_string(nRet) + " (want 1 each)";
        }
        return "";
    }

    uint64_t m_ullOffsetA = 0;
    uint64_t m_ullOffsetB = 0;
};

TEST_F(Stress, FiftyCyclesLeaveNothingBehind)
{
    std::string strFailure;
    long nRssBefore = 0, nRssAfter = 0;
    FdCensus fdsBefore;
    {
        OutputCapture quiet;
        strFailure = Cycle(0x57e55000);
        fdsBefore = FdCensus::Take();
        nRssBefore = ResidentKiB();
    }
    ASSERT_EQ("", strFailure) << "warm-up cycle";
    LeakOracle oracle;
    int nCycle = 0;
    {
        OutputCapture quiet;
        for (nCycle = 1; nCycle <= kCycles && strFailure.empty(); ++nCycle) {
            strFailure = Cycle(0x57e55000 + static_cast<uint64_t>(nCycle));
        }
        nRssAfter = ResidentKiB();
    }
    ASSERT_EQ("", strFailure) << "cycle " << nCycle - 1;
    EXPECT_TRUE(fdsBefore == FdCensus::Take())
        << "before: " << fdsBefore.ToString() << ", after: " << FdCensus::Take().ToString();
    EXPECT_NO_KERNEL_LEAKS(oracle);
    EXPECT_EQ(0, CountOwnLinks());

    std::printf("resident set: %ld KiB after warm-up, %ld KiB after %d cycles (%+ld KiB)\n",
                nRssBefore, nRssAfter, kCycles, nRssAfter - nRssBefore);
    RecordProperty("rss_growth_kib", std::to_string(nRssAfter - nRssBefore));
    if (UnderSanitizers()) {
        // ASan keeps freed blocks in quarantine, so the resident set grows
        // with every allocation; LeakSanitizer checks for leaks there instead.
        return;
    }
    EXPECT_LE(nRssAfter - nRssBefore, kRssToleranceKiB);
}

}  // namespace
