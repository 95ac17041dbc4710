// The Probes face with an object written for a skeleton loader
// (tests/bpf/wild_filters.bpf.c): its const volatile filters set before
// load through Options::consts, fired for real by two processes, and its
// program this kernel will not load left out unless asked for.
#include "caller.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "wild_filters.h"

#include <movraebpf/probes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace movra_test;

namespace {

const std::string kWild = FixturePath("wild_filters");
const uint32_t kSelf = static_cast<uint32_t>(getpid());

// Above any pid, so that getpgid fails and the tag is ours.
uint64_t Tag(int n)
{
    return 0x57000000u + (kSelf & 0xffff) * 16 + static_cast<uint64_t>(n);
}

struct Seen {
    std::mutex mutex;
    std::vector<wf_event> events;
};

movra::Options WildOptions(Seen& seen)
{
    movra::Options opts;
    opts.object = kWild;
    opts.programs = {"on_getpgid"};
    opts.on_record = [&seen](int, const void* pData, uint32_t uSize) {
        wf_event ev;
        if (uSize >= sizeof(ev)) {
            std::memcpy(&ev, pData, sizeof(ev));
            std::lock_guard<std::mutex> lock(seen.mutex);
            seen.events.push_back(ev);
        }
    };
    return opts;
}

size_t CountTagged(Seen& seen, uint32_t uTgid, uint64_t ullTag)
{
    std::lock_guard<std::mutex> lock(seen.mutex);
    size_t n = 0;
    for (const wf_event& ev : seen.events) {
        n += ev.tgid == uTgid && ev.arg == ullTag;
    }
    return n;
}

void PollAWhile(movra::Probes& probes, const std::function<bool()>& pfnDone)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!pfnDone() && std::chrono::steady_clock::now() < tEnd) {
        probes.Poll(50);
    }
    probes.Poll(50);  // what came after it, too
}

class ProbesGlobals : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

// targ_pid set before load: the kernel side writes the child's records and
// no one else's, with .rodata and .data values set beside it.
TEST_F(ProbesGlobals, APidSetBeforeLoadLetsOnlyThatProcessThrough)
{
    LeakOracle oracle;
    Seen seen;
    {
        Caller child("wf_child", 3, Tag(1));
        movra::Options opts = WildOptions(seen);
        opts.consts = {
            {"targ_pid", std::to_string(child.Pid())}, {"bias", "-5"}, {"written", "0x11"}};
        movra::Probes probes;
        const movra::Status st = probes.Start(opts);
        ASSERT_TRUE(st) << st.message();
        ASSERT_TRUE(probes.Enable("on_getpgid"));
        FireGetpgid(3, Tag(1));
        child.Wait();
        PollAWhile(probes, [&] {
            return CountTagged(seen, static_cast<uint32_t>(child.Pid()), Tag(1)) >= 3;
        });
        std::lock_guard<std::mutex> lock(seen.mutex);
        ASSERT_EQ(3u, seen.events.size());
        for (const wf_event& ev : seen.events) {
            EXPECT_EQ(static_cast<uint32_t>(child.Pid()), ev.tgid);
            EXPECT_EQ(Tag(1), ev.arg);
            EXPECT_EQ(-5, ev.bias);
            EXPECT_EQ(0x11u, ev.written);
            EXPECT_STREQ("wf_child", ev.comm);
        }
    }
    EXPECT_EQ("", oracle.Leaks());
}

// A command name and a threshold: the child's calls at or above it pass, the
// test's own and the lower ones do not.
TEST_F(ProbesGlobals, ACommandNameAndAThresholdFilterInTheKernel)
{
    Seen seen;
    Caller low("wf_named", 2, Tag(1));
    Caller high("wf_named", 2, Tag(2));
    movra::Options opts = WildOptions(seen);
    opts.consts = {{"targ_comm", "wf_named"}, {"min_arg", std::to_string(Tag(2))}};
    movra::Probes probes;
    const movra::Status st = probes.Start(opts);
    ASSERT_TRUE(st) << st.message();
    ASSERT_TRUE(probes.Enable("on_getpgid"));
    FireGetpgid(2, Tag(2));
    low.Wait();
    high.Wait();
    PollAWhile(probes,
               [&] { return CountTagged(seen, static_cast<uint32_t>(high.Pid()), Tag(2)) >= 2; });
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(2u, seen.events.size());
    for (const wf_event& ev : seen.events) {
        EXPECT_EQ(Tag(2), ev.arg);
        EXPECT_STREQ("wf_named", ev.comm);
    }
}

// Refused before anything is loaded, naming what the object has.
TEST_F(ProbesGlobals, ASettingThatDoesNotFitFailsTheStart)
{
    LeakOracle oracle;
    Seen seen;
    movra::Options opts = WildOptions(seen);
    opts.consts = {{"targ_pid", "1"}, {"targ_comm", "a_name_of_16_chr"}};
    movra::Probes probes;
    const movra::Status st = probes.Start(opts);
    EXPECT_FALSE(st);
    EXPECT_EQ(EINVAL, st.error());
    EXPECT_EQ(
        "cannot set global 'targ_comm' of " + kWild +
            ": the string 'a_name_of_16_chr' is 16 bytes, too long for targ_comm (const volatile char[16]): "
            "at most 15 and the NUL",
        st.message());
    EXPECT_FALSE(probes.Running());
    opts.consts = {{"nope", "1"}};
    EXPECT_EQ(0u, probes.Start(opts).message().find(
                      "cannot set global 'nope' of " + kWild +
                      ": no global variable 'nope' in .rodata, .data or .bss; it "
                      "has: seen (wf_u64), unused_wf_event"));
    EXPECT_EQ("", oracle.Leaks());
}

// The fentry program is not asked for, so it is never loaded and cannot stop
// the start; asked for by name, it says it was left out.
TEST_F(ProbesGlobals, AProgramNotAskedForStaysUnloaded)
{
    Seen seen;
    movra::Probes probes;
    const movra::Status st = probes.Start(WildOptions(seen));
    ASSERT_TRUE(st) << st.message();
    const movra::Status extra = probes.Enable("extra_fentry");
    EXPECT_EQ("program 'extra_fentry' of " + kWild +
                  " was not loaded: Options::programs leaves it out",
              extra.message());
}

// A host built before Options::consts passes the size its Options had: the
// settings past it are not its own, so they are never read.
TEST_F(ProbesGlobals, OptionsFromAnOlderHostEndBeforeConsts)
{
    Seen seen;
    movra::Options opts = WildOptions(seen);
    opts.consts = {{"no_such_global", "1"}};
    const size_t nOlder = static_cast<size_t>(reinterpret_cast<const char*>(&opts.consts) -
                                              reinterpret_cast<const char*>(&opts));
    movra::Probes probes;
    const movra::Status st = probes.Start(opts, nOlder);
    EXPECT_TRUE(st) << st.message();
}

}  // namespace
