// The host's callbacks against both faces: callbacks that throw, that call
// their instance back, that stop it from inside a poll; and libbpf's printer
// around the Probes face's calls.
#include "cpus.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "output_capture.h"
#include "symbol_offset.h"
#include "wild_event.h"

#include <movraebpf.h>
#include <movraebpf/probes.h>

#include <bpf/libbpf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace movra_test;

extern "C" __attribute__((noinline, used)) long movra_callbacks_target(long lTag)
{
    asm volatile("" ::: "memory");
    return lTag + 1;
}

namespace {

const uint32_t kSelf = static_cast<uint32_t>(getpid());

struct Boom : std::runtime_error {
    Boom() : std::runtime_error("boom") {}
};

// This process's record's syscall argument; false for another process's.
bool OwnArg(const void* pData, uint32_t uSize, uint64_t& ullArg)
{
    wild_event ev{};
    if (uSize < offsetof(wild_event, arg) + sizeof(ev.arg)) {
        return false;
    }
    std::memcpy(&ev, pData, std::min<size_t>(uSize, sizeof(ev)));
    ullArg = ev.arg;
    return ev.tgid == kSelf;
}

// A deadlock ends the test here rather than at ctest's time-out.
class Watchdog {
public:
    explicit Watchdog(unsigned nSeconds) { alarm(nSeconds); }
    ~Watchdog() { alarm(0); }
};

class ProbesCallbacks : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

// Polls until want records of this process arrived, or 3 s; exceptions out
// of Poll() are counted.
template <class Done>
int PollUntil(movra::Probes& probes, Done done)
{
    int nThrown = 0;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done() && std::chrono::steady_clock::now() < tEnd) {
        try {
            probes.Poll(20);
        } catch (const Boom&) {
            ++nThrown;
        }
    }
    return nThrown;
}

struct MapCase {
    const char* pszFixture;
};

class OnEachMap : public ProbesCallbacks, public ::testing::WithParamInterface<MapCase> {};

// A record whose on_record throws counts as delivered: Poll() passes the
// exception on, every record comes once, and the records after it on the
// same CPU come without waiting for another event.
TEST_P(OnEachMap, ThrowingOnRecordDeliversEachRecordOnce)
{
    const PinnedCpu pin;  // one CPU's buffer holds them all
    ASSERT_TRUE(pin.Pinned());
    const uint64_t ullBase = 0x7a000000ull + (static_cast<uint64_t>(kSelf & 0xffff) << 8);
    constexpr int kRecords = 10;
    std::map<uint64_t, int> seen;
    bool bThrown = false;
    movra::Options opts;
    opts.object = FixturePath(GetParam().pszFixture);
    opts.on_record = [&](int, const void* pData, uint32_t uSize) {
        uint64_t ullArg = 0;
        if (!OwnArg(pData, uSize, ullArg) || ullArg < ullBase || ullArg >= ullBase + kRecords) {
            return;
        }
        ++seen[ullArg];
        if (ullArg == ullBase + 3 && !bThrown) {
            bThrown = true;
            throw Boom();
        }
    };
    movra::Probes probes;
    const movra::Status st = probes.Start(opts);
    ASSERT_TRUE(st) << st.message();
    ASSERT_TRUE(probes.Enable("handle_getpgid"));
    for (int i = 0; i < kRecords; ++i) {
        FireGetpgid(1, ullBase + i);
    }
    const int nThrown = PollUntil(probes, [&] { return seen.size() == kRecords; });
    // Anything delivered twice would have come by now.
    try {
        probes.Poll(50);
    } catch (const Boom&) {
        ADD_FAILURE() << "thrown twice";
    }
    EXPECT_EQ(1, nThrown);
    ASSERT_EQ(static_cast<size_t>(kRecords), seen.size());
    for (const auto& [ullArg, nTimes] : seen) {
        EXPECT_EQ(1, nTimes) << "record " << ullArg - ullBase;
    }
}

// Stop() from inside on_record: nothing more is delivered, the poll ends,
// and everything is closed once it has.  Start() and Poll() from inside are
// refused, the outer poll being still at work.
TEST_P(OnEachMap, StopInsideOnRecordEndsThePoll)
{
    const LeakOracle oracle;
    const uint64_t ullTag = 0x7b000000ull + kSelf;
    int nOwn = 0;
    int nInner = 0;
    movra::Status startInside;
    movra::Options opts;
    opts.object = FixturePath(GetParam().pszFixture);
    movra::Probes probes;
    opts.on_record = [&](int, const void* pData, uint32_t uSize) {
        uint64_t ullArg = 0;
        if (!OwnArg(pData, uSize, ullArg) || ullArg != ullTag) {
            return;
        }
        ++nOwn;
        nInner = probes.Poll(0);
        probes.Stop();
        startInside = probes.Start(opts);
    };
    {
        ASSERT_TRUE(probes.Start(opts));
        ASSERT_TRUE(probes.Enable("handle_getpgid"));
        FireGetpgid(5, ullTag);
        PollUntil(probes, [&] { return nOwn > 0; });
        EXPECT_EQ(1, nOwn);
        EXPECT_EQ(-EBUSY, nInner);
        EXPECT_EQ(EBUSY, startInside.error()) << startInside.message();
        EXPECT_FALSE(probes.Running());
        EXPECT_EQ(-EINVAL, probes.Poll(0));
        FireGetpgid(1, ullTag);
        EXPECT_EQ(1, nOwn);
        EXPECT_EQ(0, CountOwnLinks("handle_getpgid"));
    }
    EXPECT_NO_KERNEL_LEAKS(oracle);
    // And it starts again afterwards.
    ASSERT_TRUE(probes.Start(opts));
    probes.Stop();
}

INSTANTIATE_TEST_SUITE_P(Maps, OnEachMap,
                         ::testing::Values(MapCase{"wild_perf"}, MapCase{"wild_ring"}),
                         [](const auto& info) { return std::string(info.param.pszFixture); });

// on_log's exceptions: Stop() and the destructor let none out, and stop
// everything first; any other call has done its work when one comes out.
TEST_F(ProbesCallbacks, ThrowingOnLogNeverStopsAStop)
{
    struct Case {
        const char* pszName;
        const char* pszThrowAt;  // the line on_log throws on
        bool bByDestructor;
    };
    const Case cases[] = {
        {"stop", "on stop work.", false},
        {"destructor", "on stop work.", true},
        {"every line, stop", "", false},
        {"every line, destructor", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const LeakOracle oracle;
        movra::Options opts;
        opts.object = FixturePath("wild_perf");
        opts.on_log = [&](const std::string& strLine) {
            if (*c.pszThrowAt == '\0' || strLine == c.pszThrowAt) {
                throw Boom();
            }
        };
        {
            movra::Probes probes;
            ASSERT_TRUE(probes.Start(opts));
            try {
                probes.Enable("handle_getpgid");
            } catch (const Boom&) {
            }
            ASSERT_EQ(1, CountOwnLinks("handle_getpgid"));
            if (!c.bByDestructor) {
                EXPECT_NO_THROW(probes.Stop());
                EXPECT_FALSE(probes.Running());
                EXPECT_EQ(0, CountOwnLinks("handle_getpgid"));
            }
        }
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
}

TEST_F(ProbesCallbacks, ThrowingOnLogLeavesTheCallsWorkDone)
{
    movra::Options opts;
    opts.object = FixturePath("wild_perf");
    std::vector<std::string> vecTold;
    opts.on_log = [&](const std::string& strLine) {
        vecTold.push_back(strLine);
        throw Boom();
    };
    movra::Probes probes;
    ASSERT_TRUE(probes.Start(opts));
    EXPECT_THROW(probes.Enable("handle_getpgid"), Boom);
    EXPECT_EQ(1, CountOwnLinks("handle_getpgid"));
    EXPECT_THROW(probes.Disable("handle_getpgid"), Boom);
    EXPECT_EQ(0, CountOwnLinks("handle_getpgid"));
    const std::vector<std::string> vecWant = {"on enable prog:handle_getpgid",
                                              "on disable prog:handle_getpgid"};
    EXPECT_EQ(vecWant, vecTold);
    // Not asked for: nothing logged, nothing thrown.
    EXPECT_NO_THROW(probes.Disable("handle_getpgid"));
    EXPECT_TRUE(probes.Running());
}

// on_log may call its own instance: the lines come after the call's work,
// with none of the instance's locks held.
TEST_F(ProbesCallbacks, OnLogCallsItsInstanceBack)
{
    const Watchdog dog(20);
    const std::string strSelf = "/proc/self/exe";
    const uint64_t ullOffset = OffsetOf(strSelf, "movra_callbacks_target");
    ASSERT_NE(0u, ullOffset);
    movra::Options opts;
    opts.object = FixturePath("probes");
    std::vector<std::string> vecTold;
    movra::Status inner;
    int nCookieAnswers = 0;
    movra::Probes probes;
    opts.on_log = [&](const std::string& strLine) {
        vecTold.push_back(strLine);
        if (strLine == "on enable prog:on_getpgid") {
            inner = probes.Enable("on_getsid");
        } else if (strLine.rfind("get uprobe name:on_uprobe|", 0) == 0) {
            movra::UprobeSite site;
            probes.LookupCookie(1, site);
            ++nCookieAnswers;
        }
    };
    ASSERT_TRUE(probes.Start(opts));
    ASSERT_TRUE(probes.Enable("on_getpgid"));
    EXPECT_TRUE(inner) << inner.message();
    EXPECT_EQ(1, CountOwnLinks("on_getsid"));
    ASSERT_TRUE(probes.EnableUprobeAt("on_uprobe", strSelf, ullOffset));
    EXPECT_EQ(1, nCookieAnswers);
    const std::vector<std::string> vecWant = {
        "on enable prog:on_getpgid",
        "on enable prog:on_getsid",
        "get uprobe name:on_uprobe|" + strSelf + "|0x" +
            [&] {
                char sz[32];
                std::snprintf(sz, sizeof sz, "%llx", static_cast<unsigned long long>(ullOffset));
                return std::string(sz);
            }(),
        "on enable prog:on_uprobe",
    };
    EXPECT_EQ(vecWant, vecTold);
}

// The pages of either kind of event map are checked before anything opens.
TEST_F(ProbesCallbacks, PagesNotAPowerOfTwoAreRefusedForEitherMap)
{
    const LeakOracle oracle;
    for (const char* pszFixture : {"wild_perf", "wild_ring"}) {
        for (const int nPages : {0, -8, 3, 12}) {
            SCOPED_TRACE(std::string(pszFixture) + " pages " + std::to_string(nPages));
            std::vector<std::string> vecTold;
            movra::Options opts;
            opts.object = FixturePath(pszFixture);
            opts.pages = nPages;
            opts.on_log = [&](const std::string& strLine) { vecTold.push_back(strLine); };
            movra::Probes probes;
            const movra::Status st = probes.Start(opts);
            EXPECT_EQ(EINVAL, st.error());
            EXPECT_EQ("Options::pages is " + std::to_string(nPages) +
                          ": it must be a positive power of two",
                      st.message());
            EXPECT_FALSE(probes.Running());
            EXPECT_TRUE(vecTold.empty());
        }
        movra::Options opts;
        opts.object = FixturePath(pszFixture);
        opts.pages = 16;
        movra::Probes probes;
        EXPECT_TRUE(probes.Start(opts)) << pszFixture;
    }
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

TEST_F(ProbesCallbacks, PollWhenNotRunningIsEinval)
{
    movra::Probes never;
    EXPECT_EQ(-EINVAL, never.Poll(0));
    movra::Probes failed;
    movra::Options opts;
    opts.object = FixturePath("no_such_fixture");
    EXPECT_FALSE(failed.Start(opts));
    EXPECT_EQ(-EINVAL, failed.Poll(0));
    movra::Probes stopped;
    opts.object = FixturePath("wild_perf");
    ASSERT_TRUE(stopped.Start(opts));
    stopped.Stop();
    EXPECT_EQ(-EINVAL, stopped.Poll(0));
}

// libbpf's debug lines, which its own printer leaves out, never reach on_log.
std::vector<std::string>* g_pDebugLines = nullptr;

int KeepDebug(enum libbpf_print_level level, const char* pszFormat, va_list args)
{
    if (level == LIBBPF_DEBUG && g_pDebugLines != nullptr) {
        char sz[4096];
        std::vsnprintf(sz, sizeof sz, pszFormat, args);
        std::string strText(sz);
        size_t nStart = 0;
        while (nStart < strText.size()) {
            size_t nEnd = strText.find('\n', nStart);
            nEnd = nEnd == std::string::npos ? strText.size() : nEnd;
            g_pDebugLines->push_back(strText.substr(nStart, nEnd - nStart));
            nStart = nEnd + 1;
        }
    }
    return 0;
}

TEST_F(ProbesCallbacks, LibbpfDebugLinesNeverReachOnLog)
{
    // What libbpf says at debug level of this object, asked directly.
    std::vector<std::string> vecDebug;
    g_pDebugLines = &vecDebug;
    const libbpf_print_fn_t pfnBefore = libbpf_set_print(KeepDebug);
    bpf_object* pObj = bpf_object__open_file(FixturePath("wild_perf").c_str(), nullptr);
    ASSERT_NE(nullptr, pObj);
    EXPECT_EQ(0, bpf_object__load(pObj));
    bpf_object__close(pObj);
    libbpf_set_print(pfnBefore);
    g_pDebugLines = nullptr;
    std::set<std::string> debug(vecDebug.begin(), vecDebug.end());
    ASSERT_GT(debug.size(), 5u);

    std::vector<std::string> vecTold;
    movra::Options opts;
    opts.object = FixturePath("wild_perf");
    opts.on_log = [&](const std::string& strLine) { vecTold.push_back(strLine); };
    movra::Probes probes;
    ASSERT_TRUE(probes.Start(opts));
    ASSERT_TRUE(probes.Enable("handle_getpgid"));
    probes.Poll(0);
    probes.Stop();
    for (const std::string& strLine : vecTold) {
        EXPECT_EQ(0u, debug.count(strLine)) << strLine;
    }
    EXPECT_EQ(2u, vecTold.size());
}

// A printer the host puts in place on another thread while a Probes call
// is inside libbpf is the host's from then on: the call does not undo it.
int HostPrinter(enum libbpf_print_level, const char*, va_list)
{
    return 0;
}

TEST_F(ProbesCallbacks, PrinterSetOnAnotherThreadDuringACallStays)
{
    const Watchdog dog(20);
    const libbpf_print_fn_t pfnBefore = libbpf_set_print(nullptr);
    libbpf_set_print(pfnBefore);
    const uint64_t ullTag = 0x7c000000ull + kSelf;
    bool bSet = false;
    movra::Options opts;
    opts.object = FixturePath("wild_perf");
    opts.on_log = [](const std::string&) {};
    // on_record runs inside Poll(), while its printer is in place.
    opts.on_record = [&](int, const void* pData, uint32_t uSize) {
        uint64_t ullArg = 0;
        if (bSet || !OwnArg(pData, uSize, ullArg) || ullArg != ullTag) {
            return;
        }
        std::thread([] { libbpf_set_print(HostPrinter); }).join();
        bSet = true;
    };
    movra::Probes probes;
    ASSERT_TRUE(probes.Start(opts));
    ASSERT_TRUE(probes.Enable("handle_getpgid"));
    FireGetpgid(1, ullTag);
    PollUntil(probes, [&] { return bSet; });
    ASSERT_TRUE(bSet);
    const libbpf_print_fn_t pfnNow = libbpf_set_print(pfnBefore);
    EXPECT_EQ(reinterpret_cast<void*>(HostPrinter), reinterpret_cast<void*>(pfnNow));
}

// The singleton: StopWork() from inside its sample callback.
IEbpfInterfaceBase* g_pModule = nullptr;
std::atomic<int> g_nOwnSamples{0};
std::atomic<int> g_nInnerPoll{0};

void StopFromSample(void*, int, void* pData, uint32_t uSize)
{
    uint32_t uTgid = 0;
    if (uSize >= sizeof(uTgid)) {
        std::memcpy(&uTgid, pData, sizeof(uTgid));
    }
    if (uTgid != kSelf || g_pModule == nullptr) {
        return;
    }
    ++g_nOwnSamples;
    g_pModule->StopWork();
    g_nInnerPoll = g_pModule->EbpfEventPoll(0);
}

void IgnoreLost(void*, int, unsigned long long) {}

TEST_F(ProbesCallbacks, SingletonStopWorkInsideTheSampleCallback)
{
    const LeakOracle oracle;
    g_pModule = EbpfGetModuleBase();
    ASSERT_NE(nullptr, g_pModule);
    OutputCapture cap;
    ASSERT_TRUE(g_pModule->StartWork(FixturePath("probes"), StopFromSample, IgnoreLost, 8));
    ASSERT_TRUE(g_pModule->SetEventEnableByName("on_getpgid", true));
    FireGetpgid(3, 0x7d000000ull + kSelf);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (g_nOwnSamples == 0 && std::chrono::steady_clock::now() < tEnd) {
        g_pModule->EbpfEventPoll(20);
    }
    cap.Finish();
    EXPECT_LE(1, g_nOwnSamples.load());
    EXPECT_EQ(-1, g_nInnerPoll.load());
    EXPECT_FALSE(g_pModule->IsWork());
    EXPECT_EQ(-1, g_pModule->EbpfEventPoll(0));
    EXPECT_FALSE(g_pModule->SetEventEnableByName("on_getpgid", true));
    EXPECT_EQ(0, CountOwnLinks("on_getpgid"));
    EXPECT_NE(std::string::npos, cap.Out().find("on stop work.\n"));
    g_pModule = nullptr;
    ResetModule();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

}  // namespace
