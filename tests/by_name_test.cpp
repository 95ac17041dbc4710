// Switching programs on and off by name, against the real kernel.
#include "working_module.h"

#include "kernel_objects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <linux/bpf.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

using namespace movra_test;

namespace {

// Adds nothing to WorkingModule; it only gives these tests a suite name of their own.
class ByName : public WorkingModule {};

// 6000 characters long. The missing-program test expects it back whole in the printed line, so
// output cut to a smaller fixed buffer would fail there.
const std::string kLongName(6000, 'p');

// Switches one program on, off and on again. Each state is checked both by the program's link
// count and by the records that arrive, since a link without records, or records without a link,
// would pass only one of the two.
TEST_F(ByName, RecordsFollowTheSwitchAndLinksFollowTheRegistry)
{
    LeakOracle oracle;
    Start();
    const int kN = 37;
    // Taken after Start and before the first switch, so the totals below count only what switching
    // adds: one link when on, none when off.
    const int nLinksBefore = FdCensus::Take().nLinks;
    OutputCapture cap;

    EXPECT_TRUE(m_pModule->SetEventEnableByName("on_getpgid", true));
    EXPECT_EQ(1, CountOwnLinks("on_getpgid"));
    EXPECT_EQ(nLinksBefore + 1, FdCensus::Take().nLinks);
    // The tag is passed to the traced call and comes back as the record's arg, which lets Count
    // tell these 37 calls from getpgid calls made for other reasons.
    const uint64_t ullOn1 = UniqueTag();
    FireGetpgid(kN, ullOn1);
    Drain(m_pModule);
    EXPECT_EQ(static_cast<size_t>(kN), Sink().Count(MOVRA_KIND_TRACEPOINT, ullOn1));
    // The sink may hold records with other tags, so the thread id is compared only for this batch,
    // whose calls must have been made on this very thread.
    for (const movra_test_event& ev : Sink().events) {
        if (ev.arg == ullOn1) {
            EXPECT_EQ(static_cast<uint32_t>(syscall(SYS_gettid)), ev.tid);
        }
    }

    EXPECT_TRUE(m_pModule->SetEventEnableByName("on_getpgid", false));
    EXPECT_EQ(0, CountOwnLinks("on_getpgid"));
    EXPECT_EQ(nLinksBefore, FdCensus::Take().nLinks);
    const uint64_t ullOff = UniqueTag();
    FireGetpgid(kN, ullOff);
    Drain(m_pModule);
    EXPECT_EQ(0u, Sink().Count(MOVRA_KIND_TRACEPOINT, ullOff));

    // Attached afresh, not revived.
    EXPECT_TRUE(m_pModule->SetEventEnableByName("on_getpgid", true));
    EXPECT_EQ(1, CountOwnLinks("on_getpgid"));
    const uint64_t ullOn2 = UniqueTag();
    FireGetpgid(kN, ullOn2);
    Drain(m_pModule);
    EXPECT_EQ(static_cast<size_t>(kN), Sink().Count(MOVRA_KIND_TRACEPOINT, ullOn2));

    m_pModule->StopWork();
    cap.Finish();
    EXPECT_EQ(0, CountOwnLinks());
    // One line for each switch, then the stop. The program is still on when StopWork runs, yet no
    // disable line is expected for it.
    EXPECT_EQ("on enable prog:on_getpgid\n"
              "on disable prog:on_getpgid\n"
              "on enable prog:on_getpgid\n"
              "on stop work.\n",
              cap.Out());
    EXPECT_EQ("", cap.ErrWithoutLibbpf());
    EXPECT_EQ(0u, Sink().ullNonNullContexts);
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// Asking for the state a program is already in returns true, prints nothing and makes no second
// link. Five switch calls are made here, but only two change anything, so two switch lines are
// expected.
TEST_F(ByName, OnWhenOnAndOffWhenOffAreSilentNoOps)
{
    LeakOracle oracle;
    Start();
    OutputCapture cap;
    EXPECT_TRUE(m_pModule->SetEventEnableByName("on_getsid", false));  // never on
    EXPECT_TRUE(m_pModule->SetEventEnableByName("on_getpgid", true));
    EXPECT_TRUE(m_pModule->SetEventEnableByName("on_getpgid", true));
    EXPECT_EQ(1, CountOwnLinks("on_getpgid"));
    // One link, so one record per call, not two.
    const uint64_t ullTag = UniqueTag();
    FireGetpgid(5, ullTag);
    Drain(m_pModule);
    EXPECT_EQ(5u, Sink().Count(MOVRA_KIND_TRACEPOINT, ullTag));
    EXPECT_TRUE(m_pModule->SetEventEnableByName("on_getpgid", false));
    EXPECT_TRUE(m_pModule->SetEventEnableByName("on_getpgid", false));
    EXPECT_EQ(0, CountOwnLinks("on_getpgid"));
    m_pModule->StopWork();
    cap.Finish();
    EXPECT_EQ("on enable prog:on_getpgid\n"
              "on disable prog:on_getpgid\n"
              "on stop work.\n",
              cap.Out());
    EXPECT_EQ("", cap.ErrWithoutLibbpf());
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

TEST_F(ByName, MissingProgramsPrintTheirNameLiterallyAndChangeNothing)
{
    LeakOracle oracle;
    Start();
    ASSERT_TRUE(Switch("on_getpgid", true));
    const std::string names[] = {
        "no_such_program",
        "on_getpgi",                              // a prefix of a real one
        "on_getpgid ",                            // and a longer name
        "config_map",                             // a map, not a program
        "tracepoint/syscalls/sys_enter_getpgid",  // its section, not its name
        "%n%n%n%n%s%s%s%s%x%p",
        "%s|/bin/true|0x0",
        "line\nbreak",
        kLongName,
    };
    for (const std::string& strName : names) {
        SCOPED_TRACE(strName.substr(0, 40));
        const FdCensus before = FdCensus::Take();
        OutputCapture cap;
        EXPECT_FALSE(m_pModule->SetEventEnableByName(strName, true));
        // Nothing was registered, so off finds nothing to detach.
        EXPECT_TRUE(m_pModule->SetEventEnableByName(strName, false));
        cap.Finish();
        EXPECT_EQ("on enable prog:" + strName + "\n", cap.Out());
        EXPECT_EQ("", cap.ErrWithoutLibbpf());
        EXPECT_TRUE(before == FdCensus::Take()) << FdCensus::Take().ToString();
    }
    // The program that was on is untouched.
    EXPECT_EQ(1, CountOwnLinks("on_getpgid"));
    OutputCapture cap;
    EXPECT_TRUE(m_pModule->SetEventEnableByName("on_getpgid", false));
    m_pModule->StopWork();
    cap.Finish();
    EXPECT_EQ("on disable prog:on_getpgid\non stop work.\n", cap.Out());
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// libbpf sees such a name only up to its NUL byte; were it attached, the
// registry would hold it under the whole name and on_getpgid could then be
// attached a second time.  It names no program, like a missing one.
TEST_F(ByName, NamesWithANulByteNameNoProgram)
{
    LeakOracle oracle;
    Start();
    // The lengths are given because a string built from a bare literal would stop at the first
    // NUL. on_getpgid has 10 characters, so 12 takes in the NUL and the y, and 11 the name with
    // one NUL after or before it.
    const std::string names[] = {
        std::string("on_getpgid\0y", 12),
        std::string("on_getpgid\0", 11),
        std::string("\0on_getpgid", 11),
    };
    for (const std::string& strName : names) {
        SCOPED_TRACE(::testing::PrintToString(strName));
        const FdCensus before = FdCensus::Take();
        OutputCapture cap;
        EXPECT_FALSE(m_pModule->SetEventEnableByName(strName, true));
        EXPECT_EQ(0, CountOwnLinks("on_getpgid"));
        EXPECT_TRUE(m_pModule->SetEventEnableByName(strName, false));
        cap.Finish();
        // %s stops at the NUL byte, as for any missing program's name.
        EXPECT_EQ("on enable prog:" + std::string(strName.c_str()) + "\n", cap.Out());
        EXPECT_EQ("", cap.ErrWithoutLibbpf());
        EXPECT_TRUE(before == FdCensus::Take()) << FdCensus::Take().ToString();
    }
    // The program the name starts with is attached once, not twice.
    OutputCapture cap;
    EXPECT_TRUE(m_pModule->SetEventEnableByName("on_getpgid", true));
    // Tried while on_getpgid is on: a name compared only up to its NUL would count as already on
    // and return true.
    EXPECT_FALSE(m_pModule->SetEventEnableByName(names[0], true));
    EXPECT_EQ(1, CountOwnLinks("on_getpgid"));
    m_pModule->StopWork();
    cap.Finish();
    // The first two lines look alike but come from different names: the second is names[0], cut at
    // its NUL, and that call failed.
    EXPECT_EQ("on enable prog:on_getpgid\n"
              "on enable prog:on_getpgid\n"
              "on stop work.\n",
              cap.Out());
    EXPECT_EQ(0, CountOwnLinks());
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// A failed switch-on must not be remembered as on. If it were, the second attempt would be taken
// for a no-op and return true; instead it returns false and prints its own line.
TEST_F(ByName, ProgramWithNoAttachPointFailsAndRegistersNothing)
{
    LeakOracle oracle;
    Start();
    const FdCensus before = FdCensus::Take();
    OutputCapture cap;
    EXPECT_FALSE(m_pModule->SetEventEnableByName("not_attachable", true));
    EXPECT_EQ(0, CountOwnLinks("not_attachable"));
    EXPECT_TRUE(before == FdCensus::Take()) << FdCensus::Take().ToString();
    // Not registered: off is a no-op, and on tries (and fails) again.
    EXPECT_TRUE(m_pModule->SetEventEnableByName("not_attachable", false));
    EXPECT_FALSE(m_pModule->SetEventEnableByName("not_attachable", true));
    m_pModule->StopWork();
    cap.Finish();
    EXPECT_EQ("on enable prog:not_attachable\n"
              "on enable prog:not_attachable\n"
              "on stop work.\n",
              cap.Out());
    EXPECT_EQ("", cap.ErrWithoutLibbpf());
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// An empty name is refused in both directions, unlike a missing one, for which off returns true.
// The same holds before Start and while working, and nothing is printed, not even the enable line.
TEST_F(ByName, EmptyNameIsRefusedSilently)
{
    LeakOracle oracle;
    {
        OutputCapture cap;
        EXPECT_FALSE(m_pModule->SetEventEnableByName("", true));
        EXPECT_FALSE(m_pModule->SetEventEnableByName("", false));
        cap.Finish();
        EXPECT_EQ("", cap.Out());
        EXPECT_EQ("", cap.Err());
    }
    Start();
    const FdCensus before = FdCensus::Take();
    OutputCapture cap;
    EXPECT_FALSE(m_pModule->SetEventEnableByName("", true));
    EXPECT_FALSE(m_pModule->SetEventEnableByName("", false));
    cap.Finish();
    EXPECT_EQ("", cap.Out());
    EXPECT_EQ("", cap.Err());
    EXPECT_TRUE(before == FdCensus::Take()) << FdCensus::Take().ToString();
    StopQuietly();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

TEST_F(ByName, TwoProgramsSwitchIndependently)
{
    LeakOracle oracle;
    Start();
    OutputCapture cap;
    ASSERT_TRUE(m_pModule->SetEventEnableByName("on_getpgid", true));
    ASSERT_TRUE(m_pModule->SetEventEnableByName("on_getsid", true));
    EXPECT_EQ(1, CountOwnLinks("on_getpgid"));
    EXPECT_EQ(1, CountOwnLinks("on_getsid"));
    const uint64_t ullBoth = UniqueTag();
    // The two programs get different numbers of calls, 4 and 6, so records credited to the wrong
    // kind would show.
    FireGetpgid(4, ullBoth);
    FireGetsid(6, ullBoth);
    Drain(m_pModule);
    EXPECT_EQ(4u, Sink().Count(MOVRA_KIND_TRACEPOINT, ullBoth));
    EXPECT_EQ(6u, Sink().Count(MOVRA_KIND_TRACEPOINT2, ullBoth));

    ASSERT_TRUE(m_pModule->SetEventEnableByName("on_getpgid", false));
    EXPECT_EQ(0, CountOwnLinks("on_getpgid"));
    EXPECT_EQ(1, CountOwnLinks("on_getsid"));
    const uint64_t ullOne = UniqueTag();
    FireGetpgid(4, ullOne);
    FireGetsid(6, ullOne);
    Drain(m_pModule);
    EXPECT_EQ(0u, Sink().Count(MOVRA_KIND_TRACEPOINT, ullOne));
    EXPECT_EQ(6u, Sink().Count(MOVRA_KIND_TRACEPOINT2, ullOne));

    // StopWork takes down what is still on.
    m_pModule->StopWork();
    cap.Finish();
    EXPECT_EQ(0, CountOwnLinks());
    EXPECT_EQ("on enable prog:on_getpgid\n"
              "on enable prog:on_getsid\n"
              "on disable prog:on_getpgid\n"
              "on stop work.\n",
              cap.Out());
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// An idle module refuses everything, so off returns false even for a program that is not on; while
// working, the same request returns true. The second round checks that StopWork leads back to the
// same refusals as before the first start.
TEST_F(ByName, EverythingFailsSilentlyWhenIdle)
{
    LeakOracle oracle;
    const uint32_t uKey = 0;
    const uint64_t ullValue = 7;
    // Before the first start, and after a stop that had a program on.
    for (int nRound = 0; nRound < 2; ++nRound) {
        SCOPED_TRACE(nRound == 0 ? "never started" : "after StopWork");
        if (nRound == 1) {
            Start();
            ASSERT_TRUE(Switch("on_getpgid", true));
            StopQuietly();
        }
        const FdCensus before = FdCensus::Take();
        OutputCapture cap;
        for (const std::string& strName :
             {std::string("on_getpgid"), std::string("not_attachable"),
              std::string("no_such_program"), std::string(""), kLongName}) {
            EXPECT_FALSE(m_pModule->SetEventEnableByName(strName, true));
            EXPECT_FALSE(m_pModule->SetEventEnableByName(strName, false));
        }
        EXPECT_FALSE(m_pModule->UpdateMapValue("config_map", &uKey, &ullValue, BPF_ANY));
        EXPECT_FALSE(m_pModule->UpdateMapValue("no_such_map", &uKey, &ullValue, BPF_ANY));
        EXPECT_EQ(-1, m_pModule->EbpfEventPoll(0));
        // The -1 must come at once, not after the wait that was asked for: 3000 ms are requested
        // and under 1000 allowed, which leaves room for a slow machine.
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_EQ(-1, m_pModule->EbpfEventPoll(3000));
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds(1000));
        cap.Finish();
        EXPECT_EQ("", cap.Out());
        EXPECT_EQ("", cap.Err());
        EXPECT_FALSE(m_pModule->IsWork());
        EXPECT_EQ(0, CountOwnLinks());
        EXPECT_TRUE(before == FdCensus::Take()) << FdCensus::Take().ToString();
    }
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

}  // namespace
