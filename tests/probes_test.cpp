// The Probes face against the real kernel: several instances at once, state
// in the callbacks, uprobes by symbol, maps read back, reasons in every
// failure, silence when asked, and nothing left behind.
#include "cpus.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "output_capture.h"
#include "symbol_offset.h"
#include "test_event.h"

#include <movraebpf/probes.h>

#include <bpf/libbpf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Drives movra::Probes from start to teardown. In the usual course a test starts an instance on a
// fixture object, switches programs on, makes calls from this process that hit them, and polls
// until the expected records are in. The callbacks built by OptionsFor hand records to a Catch,
// which keeps those of this process so that exact counts hold on a busy machine, and PollFor
// bounds the wait. Order matters: Start comes before Enable or a map call, and a probe must be on
// before the call it should see. Link counts and message texts cover what records cannot show.
extern "C" long movra_target_a(long tag);
extern "C" long movra_target_b(long tag);

using namespace movra_test;

namespace {

const std::string kProbes = FixturePath("probes");
// This object holds on_getpgid_events and refused. Start fails on it unless Options::programs
// leaves the second one out, so tests that need it running set that list first.
const std::string kNamedEvents = FixturePath("named_events");
const std::string kTargetLib = MOVRA_TARGET_LIB;
// Read once at start-up. It filters incoming records by process and is also mixed into most tags,
// which makes a tag differ from one run to the next.
const uint32_t kSelf = static_cast<uint32_t>(getpid());

// What one instance received from this process, by kind and argument.
struct Catch {
    std::vector<movra_test_event> events;
    // Stays 0 unless on_lost reports dropped records; a test with exact counts can check it to
    // tell a loss from a probe that did not fire.
    uint64_t ullLost = 0;

    // Accepts a record longer than the event, since perf data may carry trailing padding, and
    // ignores a shorter one rather than read past its end. The copy into a local avoids relying on
    // the alignment or lifetime of pData.
    void Take(const void* pData, uint32_t uSize)
    {
        movra_test_event ev;
        if (uSize >= sizeof(ev)) {
            std::memcpy(&ev, pData, sizeof(ev));
            // The probes may also fire for other processes on the machine; without this test the
            // exact counts below would depend on what else is running.
            if (ev.tgid == kSelf) {
                events.push_back(ev);
            }
        }
    }
    size_t Count(uint32_t uKind, uint64_t ullArg) const
    {
        size_t n = 0;
        for (const movra_test_event& ev : events) {
            // The comparison adds 0 or 1, so two events of the wanted kind and argument among five
            // give 2. Both must match, because one call can yield records of two kinds.
            n += ev.kind == uKind && ev.arg == ullArg;
        }
        return n;
    }
};

// The callbacks hold c by reference, so it must outlive the instance started with these options.
// The tests declare the Catch before the Probes, which destroys them in the safe order.
movra::Options OptionsFor(const std::string& strObject, Catch& c)
{
    movra::Options opts;
    opts.object = strObject;
    opts.on_record = [&c](int, const void* pData, uint32_t uSize) { c.Take(pData, uSize); };
    opts.on_lost = [&c](int, uint64_t ullCount) { c.ullLost += ullCount; };
    return opts;
}

// Polls until want(...) holds or two seconds pass.
template <class Pred>
bool PollFor(movra::Probes& probes, Pred want)
{
    // The steady clock keeps the limit right if the wall time is changed during a test.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The condition is tested before the first poll, so records that are already in cost no wait.
    // With a condition such as Count(...) == 5, a sixth record makes it false again and the wait
    // runs out, so surplus records are caught if they arrive before it has held.
    while (!want() && std::chrono::steady_clock::now() < tEnd) {
        probes.Poll(50);
    }
    // Asked once more because the last poll may have delivered the missing record just as the time
    // ran out.
    return want();
}

class ProbesTest : public ::testing::Test {
protected:
    // A fatal failure or a skip in SetUp keeps the test body from running, so the tests can assume
    // the kernel features are there.
    void SetUp() override
    {
        const std::string strMissing = MissingKernelFeature();
        if (!strMissing.empty()) {
            // Turns the skip into a failure where a kernel is required; otherwise a run that
            // tested nothing would look like a success.
            if (KernelRequired()) {
                FAIL() << "MOVRAEBPF_REQUIRE_KERNEL=1 but missing: " << strMissing;
            }
            GTEST_SKIP() << "missing kernel feature: " << strMissing;
        }
    }
};

TEST_F(ProbesTest, TwoInstancesAtOnceEachWithItsOwnState)
{
    // One on an object whose event map is `events`, loading only the
    // program it asks for: the other one there is refused by the kernel.
    Catch named;
    movra::Options namedOpts = OptionsFor(kNamedEvents, named);
    namedOpts.programs = {"on_getpgid_events"};
    movra::Probes a;
    // Operands streamed into a gtest assertion are evaluated only when it fails, so the second
    // Start is not made after a successful first one. The same holds for the repeated Enable
    // further down.
    ASSERT_TRUE(a.Start(namedOpts)) << a.Start(namedOpts).message();

    // The other with its state in the lambdas themselves.
    std::vector<uint64_t> vecArgs;
    movra::Options opts;
    opts.object = kProbes;
    opts.on_record = [&vecArgs](int, const void* pData, uint32_t uSize) {
        movra_test_event ev;
        if (uSize >= sizeof(ev)) {
            std::memcpy(&ev, pData, sizeof(ev));
            // The same size and process checks as Catch::Take, written out here because this
            // instance keeps its state in a plain vector and uses no Catch.
            if (ev.tgid == kSelf && ev.kind == MOVRA_KIND_TRACEPOINT) {
                vecArgs.push_back(ev.arg);
            }
        }
    };
    movra::Probes b;
    const movra::Status started = b.Start(opts);
    ASSERT_TRUE(started.ok()) << started.message();

    ASSERT_TRUE(a.Enable("on_getpgid_events")) << a.Enable("on_getpgid_events").message();
    ASSERT_TRUE(b.Enable("on_getpgid"));
    // The program exists in the object but was left out of Options::programs, so the error has to
    // be about loading, not about an unknown name.
    const movra::Status refused = a.Enable("refused");
    EXPECT_FALSE(refused);
    EXPECT_NE(std::string::npos, refused.message().find("'refused'")) << refused.message();
    EXPECT_NE(std::string::npos, refused.message().find("not loaded")) << refused.message();

    const uint64_t ullTag = 0x7e570000 + kSelf;
    FireGetpgid(5, ullTag);
    // Both instances observe the same five calls, but each delivers through its own Poll, so they
    // are polled one after the other.
    EXPECT_TRUE(PollFor(a, [&] { return named.Count(MOVRA_KIND_TRACEPOINT, ullTag) == 5; }));
    EXPECT_TRUE(PollFor(b, [&] { return vecArgs.size() == 5; }));
    EXPECT_EQ(std::vector<uint64_t>(5, ullTag), vecArgs);

    // Each instance switches its own programs only.
    ASSERT_TRUE(b.Disable("on_getpgid"));
    // A new tag separates this round from the first: the five old records in named cannot count
    // towards the three expected now.
    FireGetpgid(3, ullTag + 1);
    EXPECT_TRUE(PollFor(a, [&] { return named.Count(MOVRA_KIND_TRACEPOINT, ullTag + 1) == 3; }));
    // There is no event to wait for when proving silence. Instance a has already shown that the
    // three calls were traced, so one bounded poll of b is given the chance to deliver a stray
    // record before its count is checked.
    b.Poll(100);
    EXPECT_EQ(5u, vecArgs.size());
    EXPECT_EQ(0u, named.ullLost);
}

TEST_F(ProbesTest, TheOnlyPerfEventArrayIsTheEventMapWhateverItsName)
{
    Catch c;
    movra::Probes probes;
    // Options::events is left at its default, so Start has to find the map by its type.
    const movra::Status st = probes.Start(OptionsFor(FixturePath("no_event_map"), c));
    EXPECT_TRUE(st) << st.message();
    EXPECT_TRUE(probes.Running());
}

TEST_F(ProbesTest, TheWholeObjectFailsWhereTheRefusedProgramIsLoaded)
{
    Catch c;
    movra::Probes probes;
    const movra::Status st = probes.Start(OptionsFor(kNamedEvents, c));
    EXPECT_FALSE(st);
    // The message names the program and ends with the verifier's last lines:
    // its reason, then its count of instructions.
    const std::string strHead = "the kernel refused program 'refused' of " + kNamedEvents + ": " +
                                std::strerror(st.error()) + "; the ";
    EXPECT_EQ(strHead, st.message().substr(0, strHead.size())) << st.message();
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> v;
        size_t nStart = 0;
        for (size_t nEnd; (nEnd = st.message().find('\n', nStart)) != std::string::npos;
             nStart = nEnd + 1) {
            v.push_back(st.message().substr(nStart, nEnd - nStart));
        }
        v.push_back(st.message().substr(nStart));
        return v;
    }();
    ASSERT_GE(lines.size(), 3u) << st.message();
    EXPECT_LE(lines.size(), 7u) << st.message();
    EXPECT_NE(std::string::npos, lines[lines.size() - 2].find("invalid mem access"))
        << st.message();
    EXPECT_EQ(0u, lines.back().find("  processed ")) << st.message();
    EXPECT_FALSE(probes.Running());
}

TEST_F(ProbesTest, UprobeBySymbolOnTheTargetLibrary)
{
    Catch c;
    movra::Probes probes;
    ASSERT_TRUE(probes.Start(OptionsFor(kProbes, c)));
    ASSERT_TRUE(probes.EnableUprobe("on_uprobe", kTargetLib + ":movra_target_b"));
    movra::UprobeOptions ret;
    ret.retprobe = true;
    ret.pid = static_cast<int>(kSelf);
    const movra::Status st =
        probes.EnableUprobe("on_uretprobe", kTargetLib + ":movra_target_b", ret);
    ASSERT_TRUE(st) << st.message();
    EXPECT_EQ(2, CountOwnLinks());

    const long lTag = 0x5100 + kSelf;
    EXPECT_EQ(lTag + 2000, movra_target_b(lTag));
    EXPECT_TRUE(PollFor(probes, [&] {
        return c.Count(MOVRA_KIND_UPROBE, lTag) == 1 &&
               c.Count(MOVRA_KIND_URETPROBE, lTag + 2000) == 1;
    }));

    // Off by the same program, target and options; the other stays.
    ASSERT_TRUE(probes.DisableUprobe("on_uretprobe", kTargetLib + ":movra_target_b", ret));
    EXPECT_EQ(1, CountOwnLinks());
    movra_target_b(lTag + 1);
    EXPECT_TRUE(PollFor(probes, [&] { return c.Count(MOVRA_KIND_UPROBE, lTag + 1) == 1; }));
    EXPECT_EQ(0u, c.Count(MOVRA_KIND_URETPROBE, lTag + 2001));

    // A glob places one probe per match, taken down together.
    ASSERT_TRUE(probes.EnableUprobe("on_uprobe", kTargetLib + ":movra_target_[ac]"));
    EXPECT_EQ(3, CountOwnLinks());
    ASSERT_TRUE(probes.DisableUprobe("on_uprobe", kTargetLib + ":movra_target_[ac]"));
    EXPECT_EQ(1, CountOwnLinks());
}

TEST_F(ProbesTest, MapsWrittenAndReadBack)
{
    Catch c;
    movra::Probes probes;
    movra::Options opts = OptionsFor(kNamedEvents, c);
    opts.programs = {"on_getpgid_events"};
    ASSERT_TRUE(probes.Start(opts));

    // A per-CPU map's value is one 8-byte slot per possible CPU, even for a
    // 4-byte value; slot i holds i + 1.
    const int nCpus = PossibleCpus();
    ASSERT_GT(nCpus, 0);
    const uint32_t uKey = 1;
    std::vector<uint64_t> vecSlots(static_cast<size_t>(nCpus));
    for (size_t i = 0; i < vecSlots.size(); ++i) {
        vecSlots[i] = i + 1;
    }
    const size_t nBytes = vecSlots.size() * sizeof(uint64_t);
    ASSERT_TRUE(probes.UpdateMap("hits", &uKey, sizeof(uKey), vecSlots.data(), nBytes));
    std::vector<uint64_t> vecBack(vecSlots.size(), 0);
    const movra::Status read =
        probes.LookupMap("hits", &uKey, sizeof(uKey), vecBack.data(), nBytes);
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(vecSlots, vecBack);

    // A plain map, and an absent entry of a hash map.
    const uint64_t ullValue = 0xfeedbeef;
    const uint32_t uZero = 0;
    ASSERT_TRUE(probes.UpdateMap("counts", &uZero, sizeof(uZero), &ullValue, sizeof(ullValue)));
    uint64_t ullBack = 0;
    ASSERT_TRUE(probes.LookupMap("counts", &uZero, sizeof(uZero), &ullBack, sizeof(ullBack)));
    EXPECT_EQ(ullValue, ullBack);
    const uint32_t uAbsent = 7;
    const movra::Status absent =
        probes.LookupMap("counts", &uAbsent, sizeof(uAbsent), &ullBack, sizeof(ullBack));
    EXPECT_EQ(ENOENT, absent.error()) << absent.message();
    EXPECT_EQ("cannot look up the entry of map 'counts': no entry for that key", absent.message());

    // The program counts its hits into the per-CPU map: the sum of the
    // slots of key 0 grows by the calls made.
    ASSERT_TRUE(probes.Enable("on_getpgid_events"));
    std::vector<uint64_t> vecHits(vecSlots.size(), 0);
    ASSERT_TRUE(probes.LookupMap("hits", &uZero, sizeof(uZero), vecHits.data(), nBytes));
    uint64_t ullBefore = 0;
    for (uint64_t v : vecHits) {
        ullBefore += v & 0xffffffffu;
    }
    FireGetpgid(4, kSelf);
    ASSERT_TRUE(PollFor(probes, [&] { return c.Count(MOVRA_KIND_TRACEPOINT, kSelf) == 4; }));
    ASSERT_TRUE(probes.LookupMap("hits", &uZero, sizeof(uZero), vecHits.data(), nBytes));
    uint64_t ullAfter = 0;
    for (uint64_t v : vecHits) {
        ullAfter += v & 0xffffffffu;
    }
    EXPECT_GE(ullAfter - ullBefore, 4u);
}

TEST_F(ProbesTest, ConfigMapReachesTheRecords)
{
    Catch c;
    movra::Probes probes;
    ASSERT_TRUE(probes.Start(OptionsFor(kProbes, c)));
    const uint32_t uKey = 0;
    const uint64_t ullConfig = 0xc0ffee;
    // Written before the program is enabled, so that the first record already carries the value.
    ASSERT_TRUE(probes.UpdateMap("config_map", &uKey, sizeof(uKey), &ullConfig, sizeof(ullConfig)));
    ASSERT_TRUE(probes.Enable("on_getsid"));
    FireGetsid(2, kSelf);
    ASSERT_TRUE(PollFor(probes, [&] { return c.Count(MOVRA_KIND_TRACEPOINT2, kSelf) == 2; }));
    // The assertion above guarantees at least two events, so this loop cannot pass by having
    // nothing to check.
    for (const movra_test_event& ev : c.events) {
        EXPECT_EQ(ullConfig, ev.config);
    }
}

// Each failure names what it is about and why.
TEST_F(ProbesTest, StatusGivesTheReason)
{
    const std::string strMissing = FixturePath("no_such_object");
    Catch c;
    struct Case {
        const char* pszName;
        std::function<movra::Status(movra::Probes&)> call;
        std::string strWant;  // the whole message, or a part of it
        bool bWhole;
    };
    const uint32_t uKey = 0;
    uint64_t ullValue = 0;
    const std::vector<Case> cases = {
        {"missing object", [&](movra::Probes& p) { return p.Start(OptionsFor(strMissing, c)); },
         "cannot open '" + strMissing + "' as a BPF object: ", false},
        {"missing program in Options::programs",
         [&](movra::Probes& p) {
             movra::Options o = OptionsFor(kNamedEvents, c);
             o.programs = {"on_nothing"};
             return p.Start(o);
         },
         "no program 'on_nothing' in " + kNamedEvents + "; it has: on_getpgid_events, refused",
         true},
        {"missing event map",
         [&](movra::Probes& p) {
             movra::Options o = OptionsFor(kProbes, c);
             o.events = "nope";
             return p.Start(o);
         },
         "no event map 'nope' in " + kProbes + "; it has: ", false},
        {"event map of another type",
         [&](movra::Probes& p) {
             movra::Options o = OptionsFor(kProbes, c);
             o.events = "config_map";
             return p.Start(o);
         },
         "event map 'config_map' of " + kProbes +
             " is a array map, not a perf event array or ring buffer",
         true},
        {"the map by the usual name, of another type",
         [&](movra::Probes& p) { return p.Start(OptionsFor(FixturePath("wrong_map_type"), c)); },
         "event map 'perf_event_array_map' of " + FixturePath("wrong_map_type") +
             " is a array map, not a perf event array or ring buffer",
         true},
        {"missing program",
         [&](movra::Probes& p) {
             p.Start(OptionsFor(kProbes, c));
             return p.Enable("on_nothing");
         },
         "no program 'on_nothing' in " + kProbes +
             "; it has: movraebpf_fork, movraebpf_exit, on_getpgid, "
             "on_getsid, on_uprobe, on_uretprobe, on_self_uprobe, not_attachable",
         true},
        {"missing map",
         [&](movra::Probes& p) {
             p.Start(OptionsFor(kProbes, c));
             return p.UpdateMap("nope", &uKey, sizeof(uKey), &ullValue, sizeof(ullValue));
         },
         "no map 'nope' in " + kProbes + "; it has: ", false},
        {"wrong key size",
         [&](movra::Probes& p) {
             p.Start(OptionsFor(kProbes, c));
             return p.UpdateMap("config_map", &ullValue, sizeof(ullValue), &ullValue,
                                sizeof(ullValue));
         },
         "map 'config_map': its key is 4 bytes, not 8", true},
        {"wrong value size",
         [&](movra::Probes& p) {
             p.Start(OptionsFor(kProbes, c));
             return p.LookupMap("config_map", &uKey, sizeof(uKey), &ullValue, 4);
         },
         "map 'config_map': its value is 8 bytes, not 4", true},
        {"per-CPU value sized as one CPU's",
         [&](movra::Probes& p) {
             movra::Options o = OptionsFor(kNamedEvents, c);
             o.programs = {"on_getpgid_events"};
             p.Start(o);
             return p.LookupMap("hits", &uKey, sizeof(uKey), &ullValue, 4);
         },
         "map 'hits': its value is " + std::to_string(8 * PossibleCpus()) + " bytes, not 4", true},
        {"uprobe on a missing symbol",
         [&](movra::Probes& p) {
             p.Start(OptionsFor(kProbes, c));
             return p.EnableUprobe("on_uprobe", kTargetLib + ":movra_target_z");
         },
         kTargetLib + ": movra_target_z: no such symbol", true},
        {"uprobe target without a file",
         [&](movra::Probes& p) {
             p.Start(OptionsFor(kProbes, c));
             return p.EnableUprobe("on_uprobe", ":movra_target_b");
         },
         "uprobe target ':movra_target_b': missing FILE: expected FILE:SYMBOL[+N] or FILE:0xOFFSET",
         true},
        {"not started", [&](movra::Probes& p) { return p.Enable("on_getpgid"); },
         "not started: call Start() first", true},
    };
    for (const Case& tc : cases) {
        movra::Probes probes;
        const movra::Status st = tc.call(probes);
        EXPECT_FALSE(st) << tc.pszName;
        EXPECT_NE(0, st.error()) << tc.pszName;
        if (tc.bWhole) {
            EXPECT_EQ(tc.strWant, st.message()) << tc.pszName;
        } else {
            EXPECT_EQ(0u, st.message().find(tc.strWant)) << tc.pszName << ": " << st.message();
        }
    }
}

// Prints nothing. The test needs its address, as a printer it can recognise when it asks libbpf
// which one is installed.
int CountingPrinter(enum libbpf_print_level, const char*, va_list)
{
    return 0;
}

// With on_log empty nothing reaches stdout or stderr, libbpf's verifier log
// included; with it set, libbpf's lines arrive there.  The host's own
// printer is in place again afterwards.
TEST_F(ProbesTest, LibraryAndLibbpfMessagesGoToOnLogOnly)
{
    // libbpf has no plain getter: setting a printer returns the previous one. So the current one
    // is read by replacing it and is put back at once.
    const libbpf_print_fn_t pfnHost = libbpf_set_print(nullptr);  // libbpf's default
    libbpf_set_print(pfnHost);
    Catch c;
    OutputCapture capture;
    {
        // The inner scope destroys the instance while output is still being captured, so anything
        // written during teardown would be noticed too.
        movra::Probes probes;
        EXPECT_FALSE(probes.Start(OptionsFor(kNamedEvents, c)));  // the verifier's log
        EXPECT_FALSE(probes.Start(OptionsFor(FixturePath("no_such_object"), c)));
        // The same instance starts here after two failed attempts, so a failed Start must leave it
        // usable.
        ASSERT_TRUE(probes.Start(OptionsFor(kProbes, c)));
        EXPECT_FALSE(probes.Enable("not_attachable"));
        EXPECT_FALSE(probes.EnableUprobe("on_uprobe", "/no/such/lib.so:0x10"));
        EXPECT_TRUE(probes.Enable("on_getpgid"));
        probes.Poll(0);
    }
    capture.Finish();
    EXPECT_EQ("", capture.Out());
    EXPECT_EQ("", capture.Err());
    EXPECT_EQ(pfnHost, libbpf_set_print(pfnHost));

    std::vector<std::string> vecLines;
    libbpf_set_print(CountingPrinter);
    movra::Options opts = OptionsFor(kNamedEvents, c);
    opts.on_log = [&](const std::string& strLine) { vecLines.push_back(strLine); };
    movra::Probes probes;
    const movra::Status st = probes.Start(opts);
    EXPECT_FALSE(st);
    // One call does two things: it returns the installed printer, showing that the host's was
    // restored even though Start failed, and it puts back the one from before the test.
    EXPECT_EQ(CountingPrinter, libbpf_set_print(pfnHost));
    ASSERT_FALSE(vecLines.empty());
    bool bVerifier = false;
    for (const std::string& strLine : vecLines) {
        EXPECT_EQ(std::string::npos, strLine.find('\n'));
        // Looks for the program's name in the lines; once found, the flag stays true whatever
        // lines follow.
        bVerifier = bVerifier || strLine.find("refused") != std::string::npos;
    }
    EXPECT_TRUE(bVerifier) << "libbpf said nothing of the refused program";
    // Its Status says why; the log does not say it again.
    EXPECT_EQ(vecLines.end(), std::find(vecLines.begin(), vecLines.end(), st.message()));
}

// The library's own lines are the singleton's, in the order of the calls,
// with nothing for what changed nothing; a probe placed at a file and
// offset goes to the kernel on the name given, a descriptor of ours here,
// and fires.
TEST_F(ProbesTest, ProgressLinesFollowTheCalls)
{
    uint64_t ullA = 0, ullB = 0;
    ASSERT_TRUE(KernelFileOffset(reinterpret_cast<void*>(&movra_target_a), kTargetLib, ullA));
    ASSERT_TRUE(KernelFileOffset(reinterpret_cast<void*>(&movra_target_b), kTargetLib, ullB));
    const int nFd = open(kTargetLib.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, nFd);
    const std::string strFd = "/proc/self/fd/" + std::to_string(nFd);
    Catch c;
    std::vector<std::string> vecLines;
    movra::Options opts = OptionsFor(kProbes, c);
    opts.on_log = [&](const std::string& strLine) {
        if (strLine.rfind("libbpf: ", 0) != 0) {
            vecLines.push_back(strLine);
        }
    };
    {
        movra::Probes probes;
        ASSERT_TRUE(probes.Start(opts));
        EXPECT_TRUE(probes.Enable("on_getpgid"));
        EXPECT_TRUE(probes.Enable("on_getpgid"));
        movra::UprobeOptions self;
        self.pid = static_cast<int>(kSelf);
        const movra::Status st = probes.EnableUprobeAt("on_uprobe", strFd, ullB, self);
        ASSERT_TRUE(st) << st.message();
        EXPECT_TRUE(probes.EnableUprobeAt("on_uprobe", strFd, ullB, self));
        close(nFd);  // the kernel holds the file from here
        const long lTag = 0x5200 + kSelf;
        movra_target_b(lTag);
        EXPECT_TRUE(PollFor(probes, [&] { return c.Count(MOVRA_KIND_UPROBE, lTag) == 1; }));
        EXPECT_TRUE(probes.DisableUprobeAt("on_uprobe", strFd, ullB, self));
        EXPECT_TRUE(probes.DisableUprobeAt("on_uprobe", strFd, ullB, self));
        EXPECT_TRUE(probes.EnableUprobe("on_uprobe", kTargetLib + ":movra_target_a"));
        EXPECT_TRUE(probes.Disable("on_getpgid"));
        EXPECT_TRUE(probes.Disable("on_getpgid"));
        EXPECT_FALSE(probes.EnableUprobeAt("on_uprobe", "/no/such/lib.so", 0x10));
        EXPECT_EQ(1, CountOwnLinks());
    }
    EXPECT_EQ(0, CountOwnLinks());
    const std::string strKeyB = "on_uprobe|" + strFd + "|" + movra::Hex(ullB);
    const std::vector<std::string> vecWant = {
        "on enable prog:on_getpgid",
        "get uprobe name:" + strKeyB,
        "on enable prog:on_uprobe",
        "get uprobe name:" + strKeyB,
        "on disable prog:" + strKeyB,
        "get uprobe name:on_uprobe|" + kTargetLib + "|" + movra::Hex(ullA),
        "on enable prog:on_uprobe",
        "on disable prog:on_getpgid",
        "get uprobe name:on_uprobe|/no/such/lib.so|0x10",  // the kernel took nothing: not enabled
        "on stop work.",
    };
    EXPECT_EQ(vecWant, vecLines);
}

// Poll on one thread while another switches probes on the same instance.
TEST_F(ProbesTest, PollWhileAnotherThreadSwitches)
{
    Catch c;
    // Atomic because the callback adds to it on the polling thread while the main thread reads it.
    // A Catch would not do here, as its vector has no locking.
    std::atomic<uint64_t> ullSeen{0};
    movra::Options opts;
    opts.object = kProbes;
    opts.on_record = [&](int, const void* pData, uint32_t uSize) {
        movra_test_event ev;
        if (uSize >= sizeof(ev)) {
            std::memcpy(&ev, pData, sizeof(ev));
            ullSeen += ev.tgid == kSelf;
        }
    };
    movra::Probes probes;
    ASSERT_TRUE(probes.Start(opts));
    ASSERT_TRUE(probes.Enable("on_getpgid"));
    std::atomic<bool> bDone{false};
    std::thread poller([&] {
        while (!bDone) {
            probes.Poll(10);
        }
    });
    // Each round makes three traced calls, one getsid, one getpgid and one to movra_target_b, so
    // three rounds give 9 records. The checks inside are EXPECT and not ASSERT: an early return
    // would destroy the thread while still joinable, which ends the process.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(probes.Enable("on_getsid"));
        FireGetsid(1, kSelf);
        FireGetpgid(1, kSelf);
        // Switched off right after the call, perhaps before the poller has read the record; the
        // final count requires that such records still arrive.
        EXPECT_TRUE(probes.Disable("on_getsid"));
        EXPECT_TRUE(probes.EnableUprobe("on_uprobe", kTargetLib + ":movra_target_b"));
        movra_target_b(1);
        EXPECT_TRUE(probes.DisableUprobe("on_uprobe", kTargetLib + ":movra_target_b"));
    }
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ullSeen < 9 && std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The flag is set and the thread joined before the last check, so no callback runs during it
    // and probes is not destroyed while being polled.
    bDone = true;
    poller.join();
    EXPECT_EQ(9u, ullSeen.load());
}

// A host that counts its probes itself asks for none of each uprobe's lines:
// the program-wide ones still come, and the probes fire all the same.
TEST_F(ProbesTest, UprobeLinesLeftOutWhenNotWanted)
{
    uint64_t ullA = 0;
    ASSERT_TRUE(KernelFileOffset(reinterpret_cast<void*>(&movra_target_a), kTargetLib, ullA));
    Catch c;
    std::vector<std::string> vecLines;
    movra::Options opts = OptionsFor(kProbes, c);
    opts.log_each_uprobe = false;
    opts.on_log = [&](const std::string& strLine) {
        if (strLine.rfind("libbpf: ", 0) != 0) {
            vecLines.push_back(strLine);
        }
    };
    {
        movra::Probes probes;
        ASSERT_TRUE(probes.Start(opts));
        EXPECT_TRUE(probes.Enable("on_getpgid"));
        movra::UprobeOptions self;
        self.pid = static_cast<int>(kSelf);
        ASSERT_TRUE(probes.EnableUprobeAt("on_uprobe", kTargetLib, ullA, self));
        ASSERT_TRUE(probes.EnableUprobeAt("on_uprobe", kTargetLib, ullA, self));
        const long lTag = 0x5300 + kSelf;
        movra_target_a(lTag);
        EXPECT_TRUE(PollFor(probes, [&] { return c.Count(MOVRA_KIND_UPROBE, lTag) == 1; }));
        EXPECT_TRUE(probes.DisableUprobeAt("on_uprobe", kTargetLib, ullA, self));
        EXPECT_TRUE(probes.EnableUprobe("on_uprobe", kTargetLib + ":movra_target_a"));
        EXPECT_TRUE(probes.DisableUprobe("on_uprobe", kTargetLib + ":movra_target_a"));
    }
    const std::vector<std::string> vecWant = {"on enable prog:on_getpgid", "on stop work."};
    EXPECT_EQ(vecWant, vecLines);
}

// libbpf calls the plain function itself, with the host's context; the
// std::function beside it stays silent.
TEST_F(ProbesTest, RecordFnGetsTheRecordsWithItsContext)
{
    Catch c;
    int nOnRecord = 0;
    movra::Options opts = OptionsFor(kProbes, c);
    opts.on_record = [&nOnRecord](int, const void*, uint32_t) { ++nOnRecord; };
    // A lambda without captures converts to a plain function pointer, so the Catch has to come in
    // through the context pointer set below.
    opts.on_record_fn = [](void* pCtx, int, const void* pData, uint32_t uSize) {
        static_cast<Catch*>(pCtx)->Take(pData, uSize);
    };
    opts.on_record_ctx = &c;
    movra::Probes probes;
    ASSERT_TRUE(probes.Start(opts));
    ASSERT_TRUE(probes.Enable("on_getpgid"));
    const uint64_t ullTag = 0xf0000000 + kSelf;
    FireGetpgid(4, ullTag);
    EXPECT_TRUE(PollFor(probes, [&] { return c.Count(MOVRA_KIND_TRACEPOINT, ullTag) == 4; }));
    EXPECT_EQ(0, nOnRecord);
}

// A host built before multi_programs and on_record_fn passes the smaller
// size its Options had: the members past it are not its own, so they are
// never read.
TEST_F(ProbesTest, OptionsFromAnOlderHostEndBeforeRecordFn)
{
    Catch c;
    movra::Options opts = OptionsFor(kProbes, c);
    opts.on_record_fn = [](void*, int, const void*, uint32_t) { std::abort(); };
    const std::size_t nOlder = static_cast<std::size_t>(
        reinterpret_cast<const char*>(&opts.multi_programs) - reinterpret_cast<const char*>(&opts));
    movra::Probes probes;
    ASSERT_TRUE(probes.Start(opts, nOlder));
    ASSERT_TRUE(probes.Enable("on_getpgid"));
    const uint64_t ullTag = 0xf1000000 + kSelf;
    FireGetpgid(2, ullTag);
    EXPECT_TRUE(PollFor(probes, [&] { return c.Count(MOVRA_KIND_TRACEPOINT, ullTag) == 2; }));
}

TEST_F(ProbesTest, MovedInstanceKeepsDelivering)
{
    Catch c;
    movra::Probes first;
    ASSERT_TRUE(first.Start(OptionsFor(kProbes, c)));
    ASSERT_TRUE(first.Enable("on_getpgid"));
    movra::Probes second(std::move(first));
    // The moved-from instance behaves like one that was not started. Poll reports this as a
    // negative errno value, whereas the other calls return a failed Status.
    EXPECT_FALSE(first.Running());
    EXPECT_FALSE(first.Enable("on_getsid"));
    EXPECT_EQ(-EINVAL, first.Poll(0));
    FireGetpgid(2, kSelf + 1);
    // The callbacks refer to c and not to the Probes object, so records keep landing there after
    // the move.
    EXPECT_TRUE(PollFor(second, [&] { return c.Count(MOVRA_KIND_TRACEPOINT, kSelf + 1) == 2; }));
}

// Stop() and the destructor leave nothing of theirs in the kernel.
TEST_F(ProbesTest, StopAndDestructorLeaveNothingBehind)
{
    // Created before the first instance so that its view of the kernel is a baseline; it is
    // compared after both instances are gone.
    LeakOracle oracle;
    Catch c;
    {
        movra::Probes stopped;
        ASSERT_TRUE(stopped.Start(OptionsFor(kProbes, c)));
        ASSERT_TRUE(stopped.Enable("on_getpgid"));
        ASSERT_TRUE(stopped.EnableUprobe("on_uprobe", kTargetLib + ":movra_target_b"));
        movra::Probes destroyed;
        movra::Options opts = OptionsFor(kNamedEvents, c);
        opts.programs = {"on_getpgid_events"};
        ASSERT_TRUE(destroyed.Start(opts));
        ASSERT_TRUE(destroyed.Enable("on_getpgid_events"));
        // Two links belong to stopped, a tracepoint and a uprobe, and one to destroyed. Stop must
        // remove exactly the first two, which leaves 1.
        EXPECT_EQ(3, CountOwnLinks());
        stopped.Stop();
        EXPECT_FALSE(stopped.Running());
        EXPECT_EQ(1, CountOwnLinks());
        // Started again after a stop, then left to the destructor.
        ASSERT_TRUE(stopped.Start(OptionsFor(kProbes, c)));
        // Leaves a live link on purpose, so that the destructor has something to remove without a
        // Stop before it.
        ASSERT_TRUE(stopped.Enable("on_getsid"));
    }
    EXPECT_EQ(0, CountOwnLinks());
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

}  // namespace
