// The pages a host asks for are the pages each CPU's buffer gets, in both
// faces: the kernel maps every CPU's perf buffer as one header page and the
// data pages, which /proc/self/maps shows.
#include "event_sink.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "movraebpf.h"
#include "output_capture.h"

#include "movraebpf/probes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace movra_test;

namespace {

// This process's perf-event mappings: how many there are of each size in pages.
std::map<uint64_t, int> PerfMappingsByPages()
{
    std::map<uint64_t, int> counts;
    std::ifstream maps("/proc/self/maps");
    const uint64_t ullPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    for (std::string strLine; std::getline(maps, strLine);) {
        if (strLine.find("anon_inode:[perf_event]") == std::string::npos) {
            continue;
        }
        std::istringstream in(strLine);
        uint64_t ullStart = 0, ullEnd = 0;
        char cDash = 0;
        in >> std::hex >> ullStart >> cDash >> ullEnd;
        ++counts[(ullEnd - ullStart) / ullPage];
    }
    return counts;
}

TEST(PerfBufferPages, EachCpuGetsAHeaderPageAndThePagesAskedFor)
{
    MOVRA_REQUIRE_KERNEL();
    const int nOnline = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    ASSERT_GT(nOnline, 0);
    ASSERT_EQ((std::map<uint64_t, int>{}), PerfMappingsByPages())
        << "perf mappings before the test";
    for (const bool bProbes : {false, true}) {
        for (const int nPages : {1, 2, 8, 64}) {
            SCOPED_TRACE(std::string(bProbes ? "Probes" : "StartWork") + ", pages " +
                         std::to_string(nPages));
            LeakOracle oracle;
            OutputCapture quiet;
            movra::Probes probes;
            IEbpfInterfaceBase* pModule = EbpfGetModuleBase();
            if (bProbes) {
                movra::Options opts;
                opts.object = FixturePath("probes");
                opts.pages = nPages;
                opts.on_record = [](int, const void*, uint32_t) {};
                const movra::Status st = probes.Start(opts);
                ASSERT_TRUE(st) << st.message();
            } else {
                ASSERT_TRUE(pModule->StartWork(FixturePath("probes"), OnSample, OnLost, nPages));
            }
            EXPECT_EQ((std::map<uint64_t, int>{{1 + nPages, nOnline}}), PerfMappingsByPages());
            probes.Stop();
            pModule->StopWork();
            EbpfRemoveModule();
            EXPECT_EQ((std::map<uint64_t, int>{}), PerfMappingsByPages());
            EXPECT_NO_KERNEL_LEAKS(oracle);
        }
    }
}

}  // namespace
