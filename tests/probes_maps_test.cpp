// Maps read whole through the Probes face, against the real kernel: what a
// program fired for real counted, per-CPU values per CPU, entries deleted
// during the walk, a map that never stops changing, and the map's types
// for a decoder.
#include "cpus.h"
#include "dump_maps.h"
#include "fixtures.h"
#include "kernel_env.h"

#include <movraebpf/probes.h>

#include <bpf/btf.h>
#include <gtest/gtest.h>
#include <linux/bpf.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace movra_test;

namespace {

// Reads BPF maps from user space and compares entries, type descriptions and error texts with
// exact expectations. The fixture starts a new Probes on the same object for each test, and the
// tests reach the maps by name through it. Entries come either from getpgid calls counted by the
// object's program or from UpdateMap. ForEachEntry hands each entry to a callback, which copies
// key and value out before comparing. The last two tests stop the Probes themselves to see what
// remains available afterwards.
const std::string kDumps = FixturePath("dumps");
const uint32_t kSelf = static_cast<uint32_t>(getpid());

class ProbesMapsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MOVRA_REQUIRE_KERNEL();
        movra::Options opts;
        opts.object = kDumps;
        const movra::Status st = m_probes.Start(opts);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can take a started
        // m_probes for granted.
        ASSERT_TRUE(st) << st.message();
    }

    // Every entry of an 8-byte-valued map, by its 4-byte key.
    std::map<uint32_t, uint64_t> Entries(const std::string& strMap)
    {
        // The copy lengths are fixed and not compared with the map's sizes, so pass maps with
        // 4-byte keys and 8-byte values. A failed walk marks the test failed but still returns
        // what was gathered.
        std::map<uint32_t, uint64_t> entries;
        const movra::Status st = m_probes.ForEachEntry(strMap, [&](const movra::MapEntry& e) {
            uint32_t uKey = 0;
            uint64_t ullValue = 0;
            std::memcpy(&uKey, e.key, sizeof(uKey));
            std::memcpy(&ullValue, e.value(), sizeof(ullValue));
            EXPECT_TRUE(entries.emplace(uKey, ullValue).second) << "key " << uKey << " came twice";
        });
        EXPECT_TRUE(st) << st.message();
        return entries;
    }

    movra::Probes m_probes;
};

TEST_F(ProbesMapsTest, WalksWhatTheProgramCounted)
{
    // Set before the program is enabled: a getpgid call from any other process would otherwise add
    // to the per-CPU and histogram counts, which are compared exactly.
    ASSERT_TRUE(m_probes.FilterProcess(static_cast<int>(kSelf), false));
    ASSERT_TRUE(m_probes.Enable("count_getpgid"));
    {
        // Pinned until the per-CPU values are checked, so that all calls land in one CPU's value
        // and pin.Cpu() still names it.
        PinnedCpu pin;
        ASSERT_TRUE(pin.Pinned());
        FireGetpgid(3, 5);
        FireGetpgid(1, 1000);
        // Disabled before reading, so the counts stand still; the maps stay readable because the
        // Probes is not stopped.
        ASSERT_TRUE(m_probes.Disable("count_getpgid"));

        // The per-CPU array: one value per possible CPU, 8 bytes apart; the
        // pinned CPU made every call.
        int nEntries = 0;
        // An ASSERT inside the callback returns from the callback alone; the test then goes on,
        // already marked as failed.
        ASSERT_TRUE(m_probes.ForEachEntry("per_cpu", [&](const movra::MapEntry& e) {
            ++nEntries;
            ASSERT_EQ(PossibleCpus(), e.cpus);
            ASSERT_EQ(8u, e.value_size);
            ASSERT_EQ(8u, e.value_stride);
            for (int i = 0; i < e.cpus; ++i) {
                uint64_t ullCalls = 0;
                std::memcpy(&ullCalls, e.value(i), sizeof(ullCalls));
                // Three calls with 5 and one with 1000 make 4 on the pinned CPU; a count on any
                // other CPU means a call or a value was put in the wrong place.
                EXPECT_EQ(i == pin.Cpu() ? 4u : 0u, ullCalls) << "cpu " << i;
            }
        }));
        EXPECT_EQ(1, nEntries);
    }

    // The hash: this process's two arguments, each once.
    std::map<std::pair<uint32_t, uint32_t>, dump_calls> calls;
    // The key's two fields become a std::pair, which gives std::map its ordering. A repeated key
    // makes emplace report false.
    ASSERT_TRUE(m_probes.ForEachEntry("calls", [&](const movra::MapEntry& e) {
        ASSERT_EQ(sizeof(dump_call_key), e.key_size);
        ASSERT_EQ(sizeof(dump_calls), e.value_size);
        ASSERT_EQ(1, e.cpus);
        dump_call_key key;
        dump_calls value;
        std::memcpy(&key, e.key, sizeof(key));
        std::memcpy(&value, e.value(), sizeof(value));
        EXPECT_TRUE(calls.emplace(std::make_pair(key.tgid, key.arg), value).second);
    }));
    ASSERT_EQ(2u, calls.size());
    const dump_calls five = calls[std::make_pair(kSelf, 5u)];
    EXPECT_EQ(3u, five.count);
    EXPECT_EQ(5u, five.last_arg);
    EXPECT_EQ(1u, calls[std::make_pair(kSelf, 1000u)].count);

    // The array: every index, counted where the argument's bits say (5 is
    // 0b101, 1000 lies in [512, 1024)).
    const std::map<uint32_t, uint64_t> hist = Entries("hist");
    // An array map has all its indexes from creation, so untouched slots are handed over as zeros,
    // where a hash map would have no entry.
    ASSERT_EQ(static_cast<size_t>(DUMP_HIST_SLOTS), hist.size());
    for (const auto& [uSlot, ullCount] : hist) {
        // The slot is the argument's length in bits: 5 needs 3 bits and was passed three times,
        // 1000 needs 10 and was passed once.
        EXPECT_EQ(uSlot == 3 ? 3u : uSlot == 10 ? 1u : 0u, ullCount) << "slot " << uSlot;
    }

    // An empty map: no call, no error.
    EXPECT_TRUE(Entries("never").empty());
}

// Deleting keys inside the walk makes the kernel start a hash map over
// from its first key: what was handed over already is not handed over
// again, and a map that gains a new key for each one read ends the walk.
TEST_F(ProbesMapsTest, EntriesDeletedDuringTheWalk)
{
    // Keys 100 to 115 fill the map to its limit of 16 entries. Each value is ten times its key, so
    // a value handed over with the wrong key shows.
    for (uint32_t uKey = 100; uKey < 116; ++uKey) {
        const uint64_t ullValue = uKey * 10;
        ASSERT_TRUE(
            m_probes.UpdateMap("untyped", &uKey, sizeof(uKey), &ullValue, sizeof(ullValue)));
    }
    std::map<uint32_t, int> handed;
    int nSeen = 0;
    ASSERT_TRUE(m_probes.ForEachEntry("untyped", [&](const movra::MapEntry& e) {
        uint32_t uKey = 0;
        uint64_t ullValue = 0;
        std::memcpy(&uKey, e.key, sizeof(uKey));
        std::memcpy(&ullValue, e.value(), sizeof(ullValue));
        EXPECT_EQ(uKey * 10u, ullValue);
        ++handed[uKey];
        // nSeen counts from 0, so the 2nd, 4th and so on up to the 16th entry are deleted: eight
        // go and eight stay. Each has been handed over by then, which is why all 16 keys must
        // still turn up.
        if (nSeen++ % 2 == 1) {
            EXPECT_TRUE(m_probes.DeleteMap("untyped", &uKey, sizeof(uKey)));
        }
    }));
    EXPECT_EQ(16u, handed.size());
    for (const auto& [uKey, nTimes] : handed) {
        EXPECT_EQ(1, nTimes) << "key " << uKey;
    }
    EXPECT_EQ(8u, Entries("untyped").size());

    // Each key read is replaced by a new one: the map never runs out.
    uint32_t uNext = 1000;
    int nCalls = 0;
    const movra::Status st = m_probes.ForEachEntry("untyped", [&](const movra::MapEntry& e) {
        ++nCalls;
        const uint64_t ullValue = uNext * 10;
        // Deleting one and adding one keeps the map at eight entries, so the insertion has room
        // under the limit of 16.
        m_probes.DeleteMap("untyped", e.key, e.key_size);
        m_probes.UpdateMap("untyped", &uNext, sizeof(uNext), &ullValue, sizeof(ullValue));
        ++uNext;
    });
    EXPECT_EQ(EAGAIN, st.error()) << st.message();
    EXPECT_EQ("map 'untyped' kept changing while it was read: given up after 128 steps, "
              "entries may be missing",
              st.message());
    // More calls than the map can hold at once shows that keys added during the walk were handed
    // over too.
    EXPECT_GT(nCalls, 16);
    EXPECT_LE(nCalls, 128);

    // Deleted, then absent.
    const uint32_t uKey = uNext - 1;
    ASSERT_TRUE(m_probes.DeleteMap("untyped", &uKey, sizeof(uKey)));
    const movra::Status again = m_probes.DeleteMap("untyped", &uKey, sizeof(uKey));
    EXPECT_EQ(ENOENT, again.error());
    EXPECT_EQ("cannot delete the entry of map 'untyped': no entry for that key", again.message());
}

TEST_F(ProbesMapsTest, TypesForADecoder)
{
    // Owned by m_probes and gone after Stop(), as the end of this test checks, so the pointer must
    // not be kept beyond it.
    const btf* pBtf = m_probes.Btf();
    ASSERT_NE(nullptr, pBtf);
    auto name = [&](uint32_t uId) {
        // Through the typedefs to what they name.
        const btf_type* t = btf__type_by_id(pBtf, uId);
        while (t != nullptr && btf_is_typedef(t)) {
            t = btf__type_by_id(pBtf, t->type);
        }
        // "?" for an id that leads nowhere stays distinct from "", which the table uses for a map
        // without a type.
        return t == nullptr ? std::string("?")
                            : std::string(btf__name_by_offset(pBtf, t->name_off));
    };
    struct Case {
        const char* pszMap;
        uint32_t uType;
        uint32_t uKeySize, uValueSize, uMaxEntries;
        int nCpus;
        const char* pszKey;  // "" for no type
        const char* pszValue;
    };
    const Case cases[] = {
        {"calls", BPF_MAP_TYPE_HASH, sizeof(dump_call_key), sizeof(dump_calls), 64, 1,
         "dump_call_key", "dump_calls"},
        {"hist", BPF_MAP_TYPE_ARRAY, 4, 8, DUMP_HIST_SLOTS, 1, "unsigned int",
         "unsigned long long"},
        {"per_cpu", BPF_MAP_TYPE_PERCPU_ARRAY, 4, 8, 1, PossibleCpus(), "unsigned int",
         "unsigned long long"},
        {"untyped", BPF_MAP_TYPE_HASH, 4, 8, 16, 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszMap);
        movra::MapInfo info;
        ASSERT_TRUE(m_probes.DescribeMap(c.pszMap, info));
        EXPECT_EQ(c.uType, info.type);
        EXPECT_EQ(c.uKeySize, info.key_size);
        EXPECT_EQ(c.uValueSize, info.value_size);
        EXPECT_EQ(c.uMaxEntries, info.max_entries);
        EXPECT_EQ(c.nCpus, info.cpus);
        // Type id 0 means no type in BTF, so it is handled before any lookup by name.
        EXPECT_EQ(c.pszKey, info.key_type_id == 0 ? std::string() : name(info.key_type_id));
        EXPECT_EQ(c.pszValue, info.value_type_id == 0 ? std::string() : name(info.value_type_id));
    }

    // A host built when MapInfo ended before cpus: nothing past it is written.
    movra::MapInfo old;
    // Marks to recognise an untouched field: the table above gives 1 as the cpus of "calls", so -7
    // survives only if nothing was written there.
    old.cpus = -7;
    old.key_type_id = 77;
    // The last argument is the size of the caller's MapInfo. Cut off at cpus, it still covers
    // max_entries, which must be filled in.
    ASSERT_TRUE(m_probes.DescribeMap("calls", old, offsetof(movra::MapInfo, cpus)));
    EXPECT_EQ(64u, old.max_entries);
    EXPECT_EQ(-7, old.cpus);
    EXPECT_EQ(77u, old.key_type_id);

    m_probes.Stop();
    EXPECT_EQ(nullptr, m_probes.Btf());
}

TEST_F(ProbesMapsTest, ReasonsForWhatCannotBeRead)
{
    // The same zero key in two widths: "calls" has 8-byte keys, so the 4-byte one is refused for
    // its size before the entry matters.
    const uint32_t uKey = 0;
    const uint64_t ullKey = 0;
    auto walk = [&](const std::string& strMap) {
        return m_probes.ForEachEntry(strMap, [](const movra::MapEntry&) {});
    };
    struct Case {
        const char* pszName;
        std::function<movra::Status()> call;
        int nError;
        std::string strWant;
    };
    // Messages are compared whole, so adding, renaming or reordering a map in the object means
    // changing this list.
    const std::string strMaps =
        "movraebpf_state, movraebpf_tgids, calls, hist, per_cpu, untyped, perf_event_array_map, "
        "never";
    // The name with a NUL is built with its length, 7 bytes: "calls", the NUL and "x". Taken as a
    // C string it would end after "calls" and find a real map; the expected message keeps the NUL
    // and the "x" as well.
    const std::vector<Case> cases = {
        {"unknown map", [&] { return walk("nope"); }, ENOENT,
         "no map 'nope' in " + kDumps + "; it has: " + strMaps},
        {"a name cut short by a NUL", [&] { return walk(std::string("calls\0x", 7)); }, ENOENT,
         "no map 'calls" + std::string("\0x", 2) + "' in " + kDumps + "; it has: " + strMaps},
        {"unknown map to delete from",
         [&] { return m_probes.DeleteMap("nope", &uKey, sizeof(uKey)); }, ENOENT,
         "no map 'nope' in " + kDumps + "; it has: " + strMaps},
        {"key of the wrong size", [&] { return m_probes.DeleteMap("calls", &uKey, sizeof(uKey)); },
         EINVAL, "map 'calls': its key is 8 bytes, not 4"},
        {"an array's entry", [&] { return m_probes.DeleteMap("hist", &uKey, sizeof(uKey)); },
         EINVAL, "cannot delete the entry of map 'hist': Invalid argument"},
        {"absent entry", [&] { return m_probes.DeleteMap("never", &ullKey, sizeof(ullKey)); },
         ENOENT, "cannot delete the entry of map 'never': no entry for that key"},
        {"a map user space cannot read", [&] { return walk("perf_event_array_map"); }, EOPNOTSUPP,
         "cannot read the entries of map 'perf_event_array_map': Operation not supported"},
    };
    for (const Case& c : cases) {
        const movra::Status st = c.call();
        EXPECT_EQ(c.nError, st.error()) << c.pszName;
        EXPECT_EQ(c.strWant, st.message()) << c.pszName;
    }
    movra::MapInfo info;
    EXPECT_EQ(ENOENT, m_probes.DescribeMap("nope", info).error());

    m_probes.Stop();
    // "calls" exists in the object, so the refusal comes from the stopped state and not from the
    // name.
    EXPECT_EQ("not started: call Start() first", walk("calls").message());
    EXPECT_EQ("not started: call Start() first",
              m_probes.DeleteMap("calls", &ullKey, sizeof(ullKey)).message());
    EXPECT_EQ("not started: call Start() first", m_probes.DescribeMap("calls", info).message());
    movra::Probes moved(std::move(m_probes));
    // walk still refers to m_probes, the object moved from, and that is intended: its message must
    // differ from the one for a stopped Probes.
    EXPECT_EQ("this Probes was moved from", walk("calls").message());
}

}  // namespace
