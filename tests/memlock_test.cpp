// StartWork's request for unlimited locked memory, seen in the call itself:
// without CAP_SYS_RESOURCE the limit cannot rise, so the limit afterwards
// tells nothing.  This binary's setrlimit() comes before libc's for the
// library and libbpf alike: it records its arguments, then does what
// libc's does.
#include "working_module.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

struct LimitCall {
    int nResource;
    rlim_t cur;
    rlim_t max;
    bool operator==(const LimitCall& o) const
    {
        return nResource == o.nResource && cur == o.cur && max == o.max;
    }
};

// Plain static storage, and no sanitizer checks in the interposer: the
// sanitizers' runtime calls setrlimit() while it is still setting itself up.
const int kMaxCalls = 16;
LimitCall g_calls[kMaxCalls];
int g_nCalls = 0;
bool g_bRecording = false;

// Records the calls that fn makes.
template <class Fn>
std::vector<LimitCall> CallsOf(Fn&& fn)
{
    g_nCalls = 0;
    g_bRecording = true;
    fn();
    g_bRecording = false;
    return std::vector<LimitCall>(g_calls, g_calls + g_nCalls);
}

}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"))) int setrlimit(
    __rlimit_resource_t nResource, const struct rlimit* pLimit) noexcept
{
    if (g_bRecording && g_nCalls < kMaxCalls) {
        g_calls[g_nCalls++] = {static_cast<int>(nResource), pLimit->rlim_cur, pLimit->rlim_max};
    }
    // libc's setrlimit is prlimit on this process.
    return static_cast<int>(syscall(SYS_prlimit64, 0, nResource, pLimit, nullptr));
}

using namespace movra_test;

namespace {

const LimitCall kUnlimited = {RLIMIT_MEMLOCK, RLIM_INFINITY, RLIM_INFINITY};

void PrintTo(const LimitCall& c, std::ostream* pOs)
{
    *pOs << "{resource " << c.nResource << ", soft " << c.cur << ", hard " << c.max << "}";
}

// Refused for its arguments, before anything reaches the kernel: the limit
// is asked for all the same.
TEST(LockedMemory, ARefusedStartAsksForUnlimitedSoftAndHardLimits)
{
    IEbpfInterfaceBase* p = EbpfGetModuleBase();
    const struct {
        const char* pszName;
        perf_buffer_sample_fn pfnSample;
        perf_buffer_lost_fn pfnLost;
        int nPages;
    } cases[] = {
        {"null sample callback", nullptr, OnLost, 8},
        {"null lost callback", OnSample, nullptr, 8},
        {"no pages", OnSample, OnLost, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        OutputCapture cap;
        bool bStarted = true;
        const std::vector<LimitCall> calls = CallsOf([&] {
            bStarted = p->StartWork(FixturePath("probes"), c.pfnSample, c.pfnLost, c.nPages);
        });
        cap.Finish();
        EXPECT_FALSE(bStarted);
        EXPECT_EQ(std::vector<LimitCall>{kUnlimited}, calls);
        EXPECT_EQ("", cap.Out());
        EXPECT_EQ("", cap.Err());
    }
    EbpfRemoveModule();
}

// A good start asks first, before libbpf (which may ask for its own
// limit); a start while working asks nothing.
TEST(LockedMemory, AGoodStartAsksFirstAndAStartWhileWorkingDoesNot)
{
    MOVRA_REQUIRE_KERNEL();
    IEbpfInterfaceBase* p = EbpfGetModuleBase();
    OutputCapture cap;
    bool bFirst = false;
    bool bSecond = false;
    const std::vector<LimitCall> first =
        CallsOf([&] { bFirst = p->StartWork(FixturePath("probes"), OnSample, OnLost, 8); });
    const std::vector<LimitCall> second =
        CallsOf([&] { bSecond = p->StartWork(FixturePath("probes"), OnSample, OnLost, 8); });
    p->StopWork();
    EbpfRemoveModule();
    cap.Finish();
    EXPECT_TRUE(bFirst);
    EXPECT_TRUE(bSecond);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(kUnlimited, first.front());
    EXPECT_EQ(std::vector<LimitCall>{}, second);
    EXPECT_EQ("on stop work.\n", cap.Out());
}

}  // namespace
