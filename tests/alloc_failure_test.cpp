// An on request whose allocations fail, one at a time, before or after the
// kernel attach: std::bad_alloc reaches the host and nothing stays attached.
#include "working_module.h"

#include "kernel_objects.h"
#include "symbol_offset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

// While armed, this thread's calls of operator new are counted and the one
// numbered t_nFailAt (0: none) throws.  libbpf allocates with malloc, so
// only the library's own C++ allocations are seen.
thread_local bool t_bArmed = false;
thread_local long t_nCalls = 0;
thread_local long t_nFailAt = 0;

}  // namespace

void* operator new(std::size_t n)
{
    if (t_bArmed && ++t_nCalls == t_nFailAt) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}

// operator new above allocates with malloc, so free is the match here, whatever
// GCC infers from the name.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

void operator delete(void* p, std::size_t) noexcept
{
    ::operator delete(p);
}

using namespace movra_test;

namespace {

// Runs fn armed; returns how many allocations it made.
long Armed(long nFailAt, const std::function<void()>& fn)
{
    struct Disarm {
        ~Disarm() { t_bArmed = false; }
    } disarm;
    t_nCalls = 0;
    t_nFailAt = nFailAt;
    t_bArmed = true;
    fn();
    return t_nCalls;
}

struct OnOffCase {
    const char* pszName;
    const char* pszProg;
    std::function<bool(IEbpfInterfaceBase*, bool)> fnSwitch;
};

class AllocFailure : public WorkingModule {};

TEST_F(AllocFailure, EveryFailedAllocationOfAnOnRequestLeavesNothingAttached)
{
    LeakOracle oracle;
    Start();
    const std::string strLib = MOVRA_TARGET_LIB;
    const uint64_t ullOff = OffsetOf(strLib, "movra_target_a");
    const OnOffCase cases[] = {
        {"by name", "on_getpgid",
         [](IEbpfInterfaceBase* p, bool bOn) { return p->SetEventEnableByName("on_getpgid", bOn); }},
        {"uprobe, first form", "on_uprobe",
         [&](IEbpfInterfaceBase* p, bool bOn) {
             return p->SetUprobeEvent("on_uprobe", strLib, ullOff, false, -1, bOn);
         }},
        {"uprobe, second form", "on_uprobe",
         [&](IEbpfInterfaceBase* p, bool bOn) {
             return p->SetUprobeEventV2("on_uprobe", strLib, ullOff, false, -1, bOn, false);
         }},
    };
    for (const OnOffCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const FdCensus before = FdCensus::Take();
        long nAllocs = 0;
        {
            OutputCapture quiet;
            nAllocs = Armed(0, [&] { EXPECT_TRUE(c.fnSwitch(m_pModule, true)); });
            EXPECT_TRUE(c.fnSwitch(m_pModule, false));
        }
        // Registering the link allocates at least its entry, last of all.
        ASSERT_GT(nAllocs, 0);
        for (long nFailAt = 1; nFailAt <= nAllocs; ++nFailAt) {
            SCOPED_TRACE("allocation " + std::to_string(nFailAt) + " of " +
                         std::to_string(nAllocs) + " fails");
            {
                OutputCapture quiet;
                EXPECT_THROW(Armed(nFailAt, [&] { c.fnSwitch(m_pModule, true); }),
                             std::bad_alloc);
            }
            EXPECT_EQ(0, CountOwnLinks(c.pszProg));
            EXPECT_TRUE(before == FdCensus::Take()) << FdCensus::Take().ToString();

            // Nothing was registered: the next on request attaches one link
            // and its off request takes it down.
            OutputCapture quiet;
            EXPECT_TRUE(c.fnSwitch(m_pModule, true));
            EXPECT_EQ(1, CountOwnLinks(c.pszProg));
            EXPECT_TRUE(c.fnSwitch(m_pModule, false));
            EXPECT_EQ(0, CountOwnLinks(c.pszProg));
        }
    }
    StopQuietly();
    EXPECT_EQ(0, CountOwnLinks());
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

}  // namespace
