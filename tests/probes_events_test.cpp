// The Probes face's event map: a ring buffer read as one, a perf event array
// by any name, the rule that picks one, and records cut short by the
// program that wrote them.
#include "cpus.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "wild_records.h"

#include <movraebpf/probes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace movra_test;

namespace {

const uint32_t kSelf = static_cast<uint32_t>(getpid());

struct Received {
    int nCpu;
    std::string strBytes;
};

// This process's records only: the tracepoints fire in every process.
struct Catch {
    std::vector<Received> records;
    uint64_t ullLost = 0;
    int nLostCalls = 0;

    void Take(int nCpu, const void* pData, uint32_t uSize)
    {
        wild_u32 uTgid = 0;
        if (uSize >= sizeof(uTgid)) {
            std::memcpy(&uTgid, pData, sizeof(uTgid));
        }
        if (uTgid == kSelf) {
            records.push_back({nCpu, std::string(static_cast<const char*>(pData), uSize)});
        }
    }
    size_t Count(wild_u32 uKind) const
    {
        size_t n = 0;
        for (const Received& r : records) {
            wild_u32 u = 0;
            std::memcpy(&u, r.strBytes.data() + offsetof(wild_event, kind), sizeof(u));
            n += u == uKind;
        }
        return n;
    }
};

movra::Options OptionsFor(const std::string& strFixture, Catch& c)
{
    movra::Options opts;
    opts.object = FixturePath(strFixture);
    opts.on_record = [&c](int nCpu, const void* pData, uint32_t uSize) {
        c.Take(nCpu, pData, uSize);
    };
    opts.on_lost = [&c](int, uint64_t ullCount) {
        c.ullLost += ullCount;
        ++c.nLostCalls;
    };
    return opts;
}

bool PollFor(movra::Probes& probes, const Catch& c, size_t nWant)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (c.records.size() < nWant && std::chrono::steady_clock::now() < tEnd) {
        probes.Poll(50);
    }
    probes.Poll(0);
    return c.records.size() == nWant;
}

class ProbesEvents : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

TEST_F(ProbesEvents, RingBufferRecordsWholeAndTrimmedWithCpuMinusOneAndNoLosses)
{
    const LeakOracle oracle;
    const uint64_t ullTag = 0x51ab0000 + kSelf;
    {
        Catch c;
        movra::Probes probes;
        const movra::Status st = probes.Start(OptionsFor("wild_ring", c));
        ASSERT_TRUE(st) << st.message();
        ASSERT_TRUE(probes.Enable("handle_getpgid"));
        ASSERT_TRUE(probes.Enable("handle_getsid"));
        FireGetpgid(3, ullTag);
        FireGetsid(2, ullTag + 1);
        ASSERT_TRUE(PollFor(probes, c, 5)) << c.records.size() << " records";
        // One task on one thread: the ring keeps the order they were written in.
        const std::vector<std::string> vecWant = {
            WildRecord(WILD_FULL, ullTag), WildRecord(WILD_FULL, ullTag),
            WildRecord(WILD_FULL, ullTag), TrimmedWildRecord(ullTag + 1),
            TrimmedWildRecord(ullTag + 1)};
        for (size_t i = 0; i < vecWant.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(-1, c.records[i].nCpu);
            EXPECT_EQ(vecWant[i], c.records[i].strBytes);
        }
        EXPECT_EQ(0, c.nLostCalls);
    }
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// The plain function is called with the same arguments as on_record.
void CountInto(void* pCtx, int nCpu, const void* pData, uint32_t uSize)
{
    static_cast<Catch*>(pCtx)->Take(nCpu, pData, uSize);
}

TEST_F(ProbesEvents, RingBufferThroughOnRecordFn)
{
    Catch c;
    Catch unused;
    movra::Options opts = OptionsFor("wild_ring", unused);
    opts.on_record_fn = CountInto;
    opts.on_record_ctx = &c;
    movra::Probes probes;
    ASSERT_TRUE(probes.Start(opts));
    ASSERT_TRUE(probes.Enable("handle_getpgid"));
    const uint64_t ullTag = 0x51ac0000 + kSelf;
    FireGetpgid(2, ullTag);
    ASSERT_TRUE(PollFor(probes, c, 2));
    EXPECT_EQ(-1, c.records[0].nCpu);
    EXPECT_EQ(WildRecord(WILD_FULL, ullTag), c.records[1].strBytes);
    EXPECT_TRUE(unused.records.empty());
}

// Records that wrap round the ring's end, many times over, come whole and
// in order, of sizes that are and are not multiples of 8, through either
// callback.
TEST_F(ProbesEvents, RingBufferRecordsAcrossItsEndComeWholeAndInOrder)
{
    for (const bool bFn : {false, true}) {
        SCOPED_TRACE(bFn ? "on_record_fn" : "on_record");
        Catch c;
        movra::Options opts = OptionsFor("wild_ring", c);
        if (bFn) {
            opts.on_record = nullptr;
            opts.on_record_fn = CountInto;
            opts.on_record_ctx = &c;
        }
        movra::Probes probes;
        ASSERT_TRUE(probes.Start(opts));
        ASSERT_TRUE(probes.Enable("handle_getpgid"));
        ASSERT_TRUE(probes.Enable("handle_getsid"));
        // 10 batches of about 70 KiB through a 256 KiB ring: it wraps about
        // three times, each batch well inside it.
        const uint64_t ullTag = 0x51ad0000ull + (static_cast<uint64_t>(kSelf & 0xfff) << 16);
        std::vector<std::string> vecWant;
        for (int nBatch = 0; nBatch < 10; ++nBatch) {
            for (int i = 0; i < 300; ++i) {
                const uint64_t ullArg = ullTag + static_cast<uint64_t>(nBatch * 300 + i);
                FireGetpgid(1, ullArg);
                FireGetsid(1, ullArg);
                vecWant.push_back(WildRecord(WILD_FULL, ullArg));
                vecWant.push_back(TrimmedWildRecord(ullArg));
            }
            ASSERT_TRUE(PollFor(probes, c, vecWant.size())) << c.records.size() << " records";
        }
        for (size_t i = 0; i < vecWant.size(); ++i) {
            ASSERT_EQ(vecWant[i], c.records[i].strBytes) << "record " << i;
        }
    }
}

// A perf event array called `events` is picked with no name given.  perf
// pads a record so that it and its 4-byte size fill whole 8-byte words:
// a trimmed record arrives padded, the bytes it holds unchanged.
TEST_F(ProbesEvents, PerfEventArrayByAnotherNameIsTheOnlyCandidate)
{
    Catch c;
    movra::Probes probes;
    const movra::Status st = probes.Start(OptionsFor("wild_perf", c));
    ASSERT_TRUE(st) << st.message();
    ASSERT_TRUE(probes.Enable("handle_getpgid"));
    ASSERT_TRUE(probes.Enable("handle_getsid"));
    const uint64_t ullTag = 0x51ad0000 + kSelf;
    FireGetpgid(1, ullTag);
    FireGetsid(1, ullTag + 1);
    ASSERT_TRUE(PollFor(probes, c, 2));
    ASSERT_EQ(1u, c.Count(WILD_FULL));
    for (const Received& r : c.records) {
        EXPECT_GE(r.nCpu, 0);
        EXPECT_LT(r.nCpu, PossibleCpus());
        const bool bFull = r.strBytes.size() >= sizeof(wild_event);
        const std::string strWant =
            bFull ? WildRecord(WILD_FULL, ullTag) : TrimmedWildRecord(ullTag + 1);
        const size_t nPadded = (strWant.size() + 4 + 7) / 8 * 8 - 4;
        ASSERT_EQ(nPadded, r.strBytes.size());
        EXPECT_EQ(strWant, r.strBytes.substr(0, strWant.size()));
    }
}

// Which map is read, and why none is: each case from the fixture's own maps.
TEST_F(ProbesEvents, TheRuleThatPicksTheEventMap)
{
    struct Case {
        const char* pszName;
        const char* pszFixture;
        std::string strEvents;
        // Empty: starts, and the records' cpu says which buffer.  Ending in
        // "it has: ", the start of a message whose list is libbpf's order.
        std::string strError;
        bool bRing;
    };
    const std::string kTwo = FixturePath("two_event_maps");
    const Case cases[] = {
        {"two candidates, none named", "two_event_maps", "",
         kTwo + " has several event maps (events, rb) and none named perf_event_array_map; "
                "name one in Options::events",
         false},
        {"the ring buffer named", "two_event_maps", "rb", "", true},
        {"the perf event array named", "two_event_maps", "events", "", false},
        {"a map of neither kind named", "two_event_maps", "heap",
         "event map 'heap' of " + kTwo +
             " is a percpu_array map, not a perf event array or ring buffer",
         false},
        {"a name with a NUL byte", "two_event_maps", std::string("rb\0x", 4),
         "no event map '" + std::string("rb\0x", 4) + "' in " + kTwo + "; it has: ", false},
        {"neither kind in the object", "no_record_maps", "",
         FixturePath("no_record_maps") +
             " has no map named perf_event_array_map and no perf event array or "
             "ring buffer",
         false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.pszName);
        Catch c;
        movra::Options opts = OptionsFor(tc.pszFixture, c);
        opts.events = tc.strEvents;
        movra::Probes probes;
        const movra::Status st = probes.Start(opts);
        if (!tc.strError.empty()) {
            const std::string strList = "it has: ";
            const bool bPrefix = tc.strError.size() > strList.size() &&
                                 tc.strError.compare(tc.strError.size() - strList.size(),
                                                     strList.size(), strList) == 0;
            EXPECT_EQ(tc.strError,
                      bPrefix ? st.message().substr(0, tc.strError.size()) : st.message());
            EXPECT_NE(0, st.error());
            EXPECT_FALSE(probes.Running());
            continue;
        }
        ASSERT_TRUE(st) << st.message();
        ASSERT_TRUE(probes.Enable("handle_getpgid"));
        FireGetpgid(1, 0x51ae0000 + kSelf);
        ASSERT_TRUE(PollFor(probes, c, 1));
        EXPECT_EQ(tc.bRing, c.records[0].nCpu == -1) << c.records[0].nCpu;
    }
}

}  // namespace
