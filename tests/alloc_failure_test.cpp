// An on request whose allocations fail, one at a time, before or after the
// kernel attach: std::bad_alloc reaches the host and nothing stays attached.
// A start whose allocations fail: the instance stays idle and usable, with
// nothing open or mapped and libbpf's printer the host's.
// The Probes face's Start alike.
#include "working_module.h"

#include <movraebpf/probes.h>

#include "file_io.h"
#include "kernel_objects.h"
#include "temp_dir.h"
#include "symbol_offset.h"

#include <bpf/libbpf.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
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
         [](IEbpfInterfaceBase* p, bool bOn) {
             return p->SetEventEnableByName("on_getpgid", bOn);
         }},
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
                EXPECT_THROW(Armed(nFailAt, [&] { c.fnSwitch(m_pModule, true); }), std::bad_alloc);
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

int HostPrinter(libbpf_print_level, const char*, va_list)
{
    return 0;
}

int OpenDescriptors()
{
    int n = 0;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        while (readdir(pDir) != nullptr) {
            ++n;
        }
        closedir(pDir);
    }
    return n;
}

// Lines of /proc/self/maps that name a file under strDir.
int MappingsUnder(const std::string& strDir)
{
    std::ifstream in("/proc/self/maps");
    int n = 0;
    for (std::string strLine; std::getline(in, strLine);) {
        n += strLine.find(strDir) != std::string::npos ? 1 : 0;
    }
    return n;
}

TEST_F(AllocFailure, EveryFailedAllocationOfAStartLeavesTheInstanceIdleAndUsable)
{
    const TempDir dir("movra-alloc");
    ASSERT_TRUE(dir.Ok());
    const std::string strObject = ReadFile(FixturePath("probes"));
    const std::string strGood = WriteFile(dir.Path("probes.bpf.o"), strObject);
    const std::string strCut =
        WriteFile(dir.Path("cut.bpf.o"), strObject.substr(0, strObject.size() / 2));
    const std::string strMissing = dir.Path("missing.bpf.o");
    const libbpf_print_fn_t pfnDefault = libbpf_set_print(HostPrinter);
    LeakOracle oracle;
    for (const std::string& strPath : {strGood, strCut}) {
        SCOPED_TRACE(strPath);
        const int nFds = OpenDescriptors();
        long nAllocs = 0;
        {
            OutputCapture quiet;
            nAllocs = Armed(0, [&] { m_pModule->StartWork(strPath, OnSample, OnLost, 8); });
            m_pModule->StopWork();
        }
        ASSERT_GT(nAllocs, 0);
        for (long nFailAt = 1; nFailAt <= nAllocs; ++nFailAt) {
            SCOPED_TRACE("allocation " + std::to_string(nFailAt) + " of " +
                         std::to_string(nAllocs) + " fails");
            bool bThrew = false, bMissingStarts = true, bGoodStarts = false;
            {
                OutputCapture quiet;
                try {
                    Armed(nFailAt, [&] { m_pModule->StartWork(strPath, OnSample, OnLost, 8); });
                } catch (const std::bad_alloc&) {
                    bThrew = true;
                }
            }
            EXPECT_TRUE(bThrew);
            EXPECT_FALSE(m_pModule->IsWork());
            EXPECT_EQ(-1, m_pModule->EbpfEventPoll(0));
            EXPECT_EQ(nFds, OpenDescriptors());
            EXPECT_EQ(0, MappingsUnder(dir.Dir()));
            EXPECT_EQ(&HostPrinter, libbpf_set_print(HostPrinter));
            {
                // Usable: a missing file is refused, the good one starts.
                OutputCapture quiet;
                bMissingStarts = m_pModule->StartWork(strMissing, OnSample, OnLost, 8);
                bGoodStarts = m_pModule->StartWork(strGood, OnSample, OnLost, 8);
                m_pModule->StopWork();
            }
            EXPECT_FALSE(bMissingStarts);
            EXPECT_TRUE(bGoodStarts);
        }
    }
    libbpf_set_print(pfnDefault);
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

}  // namespace

namespace {

// The Probes face alike: a Start that throws leaves nothing open, the
// instance not running, and the next Start works.
TEST_F(AllocFailure, EveryFailedAllocationOfAProbesStartLeavesNothingOpen)
{
    movra::Options opts;
    opts.object = FixturePath("probes");
    opts.on_record = [](int, const void*, uint32_t) {};
    movra::Probes probes;
    const int nFds = OpenDescriptors();
    const long nAllocs = Armed(0, [&] {
        EXPECT_TRUE(probes.Start(opts));
        probes.Stop();
    });
    ASSERT_GT(nAllocs, 0);
    for (long nFailAt = 1; nFailAt <= nAllocs; ++nFailAt) {
        SCOPED_TRACE("allocation " + std::to_string(nFailAt) + " of " + std::to_string(nAllocs) +
                     " fails");
        bool bThrew = false;
        try {
            Armed(nFailAt, [&] { probes.Start(opts); });
        } catch (const std::bad_alloc&) {
            bThrew = true;
        }
        if (bThrew) {
            EXPECT_FALSE(probes.Running());
            EXPECT_EQ(nFds, OpenDescriptors());
        }
        probes.Stop();
        EXPECT_EQ(nFds, OpenDescriptors());
        EXPECT_TRUE(probes.Start(opts));
        probes.Stop();
    }
}

}  // namespace
