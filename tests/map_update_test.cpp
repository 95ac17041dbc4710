// Writing the object's maps by name, checked through what the programs read.
#include "working_module.h"

#include "kernel_objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <linux/bpf.h>
#include <linux/perf_event.h>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

using namespace movra_test;

namespace {

// Expected on standard error when the map was found but the write was refused. A name that finds
// no map gives a different line, on standard output.
const char kRefused[] = "Failed to set map value\n";

// Writes go through the module and are checked through the records of a running program, so a test
// sees the value the program read and not just the call's result.
class MapUpdate : public WorkingModule {
protected:
    bool SetConfig(uint32_t uKey, uint64_t ullValue, uint64_t ullFlags)
    {
        return m_pModule->UpdateMapValue("config_map", &uKey, &ullValue, ullFlags);
    }

    // Fires the tracepoint and returns the config value its records carry,
    // failing the test unless all of them agree.
    uint64_t ConfigSeenByProgram()
    {
        // The fresh tag tells the records of these five calls from those of earlier rounds, which
        // may still be in the sink.
        const uint64_t ullTag = UniqueTag();
        FireGetpgid(5, ullTag);
        Drain(m_pModule);
        EXPECT_EQ(5u, Sink().Count(MOVRA_KIND_TRACEPOINT, ullTag));
        std::set<uint64_t> seen;
        for (const movra_test_event& ev : Sink().events) {
            if (ev.kind == MOVRA_KIND_TRACEPOINT && ev.arg == ullTag) {
                seen.insert(ev.config);
            }
        }
        EXPECT_EQ(1u, seen.size());
        // With no matching record there is no first element to read. The all-ones value is one
        // that no test writes, so the caller's comparison fails too.
        return seen.empty() ? ~0ull : *seen.begin();
    }
};

TEST_F(MapUpdate, ProgramsSeeWhatIsWritten)
{
    // Made before Start and compared after StopQuietly, so that it spans the module's whole
    // working life.
    LeakOracle oracle;
    Start();
    ASSERT_TRUE(Switch("on_getpgid", true));
    EXPECT_EQ(0u, ConfigSeenByProgram());

    OutputCapture cap;
    EXPECT_TRUE(SetConfig(0, 0x1111, BPF_ANY));
    cap.Finish();
    EXPECT_EQ("", cap.Out());
    EXPECT_EQ("", cap.Err());
    EXPECT_EQ(0x1111u, ConfigSeenByProgram());

    OutputCapture cap2;
    // BPF_EXIST asks for an element that is already there, which holds for every slot of an array
    // map.
    EXPECT_TRUE(SetConfig(0, 0x2222, BPF_EXIST));
    // Another slot: the programs read slot 0 only.
    EXPECT_TRUE(SetConfig(3, 0x9999, BPF_ANY));
    cap2.Finish();
    EXPECT_EQ("", cap2.Out());
    EXPECT_EQ("", cap2.Err());
    // Slot 0 still decides: 0x9999 here would mean that the write to slot 3 had landed in the
    // wrong place.
    EXPECT_EQ(0x2222u, ConfigSeenByProgram());

    StopQuietly();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// One refused write and the exact text expected on each stream. The map name is a std::string so
// that it can hold a NUL.
struct RefusedCase {
    const char* pszWhat;
    std::string strMap;
    uint32_t uKey;
    uint64_t ullFlags;
    std::string strOut;
    std::string strErr;
};

TEST_F(MapUpdate, RefusedWritesFailWithTheirLineAndChangeNothing)
{
    LeakOracle oracle;
    Start();
    ASSERT_TRUE(Switch("on_getpgid", true));
    {
        // Gives slot 0 a known value other than the 0xdead of the refused writes, so that a write
        // that got through would show at the end.
        OutputCapture quiet;
        ASSERT_TRUE(SetConfig(0, 0x3333, BPF_ANY));
    }
    const std::string strLong(5000, 'm');
    // The name must come back letter for letter. Used as a format, it would print something else.
    const std::string strFormat = "%s%n%s%n%x%p";
    // Names that find no map are reported on standard output, except the empty name, which fails
    // silently. Bad keys and flags are reported on standard error. Key 4 is the first refused,
    // since slot 3 can be written, and BPF_NOEXIST fails because an array's elements always exist.
    // The name with the NUL needs its length, 10 + 1 + 1 = 12, or the literal would end at the
    // NUL.
    const RefusedCase cases[] = {
        {"missing map", "no_such_map", 0, BPF_ANY, "get map by value fail:no_such_map.\n", ""},
        {"name differs in case", "CONFIG_MAP", 0, BPF_ANY, "get map by value fail:CONFIG_MAP.\n",
         ""},
        {"program name", "on_getpgid", 0, BPF_ANY, "get map by value fail:on_getpgid.\n", ""},
        {"format characters", strFormat, 0, BPF_ANY, "get map by value fail:" + strFormat + ".\n",
         ""},
        {"very long name", strLong, 0, BPF_ANY, "get map by value fail:" + strLong + ".\n", ""},
        {"empty name", "", 0, BPF_ANY, "", ""},
        // Names no map, though libbpf would read it as config_map.
        {"embedded NUL", std::string("config_map\0x", 12), 0, BPF_ANY,
         "get map by value fail:config_map.\n", ""},
        {"key past the end", "config_map", 4, BPF_ANY, "", kRefused},
        {"largest key", "config_map", 0xffffffffu, BPF_ANY, "", kRefused},
        {"no-exist on an array", "config_map", 0, BPF_NOEXIST, "", kRefused},
        {"unknown flag", "config_map", 0, 0x1000, "", kRefused},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const uint64_t ullValue = 0xdead;
        OutputCapture cap;
        EXPECT_FALSE(m_pModule->UpdateMapValue(c.strMap, &c.uKey, &ullValue, c.ullFlags));
        cap.Finish();
        EXPECT_EQ(c.strOut, cap.Out());
        EXPECT_EQ(c.strErr, cap.Err());
    }
    // One look after all the cases is enough, as any write to slot 0 that succeeded would have
    // replaced 0x3333.
    EXPECT_EQ(0x3333u, ConfigSeenByProgram());
    StopQuietly();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// The event map is a map like any other; the kernel judges each write.
TEST_F(MapUpdate, EventMapWritesAreTheKernelsToJudge)
{
    LeakOracle oracle;
    Start();
    const uint32_t uKey = 0;
    {
        // As a signed number this is -1, which is never an open descriptor.
        const uint32_t uNotAnFd = 0xffffffffu;
        OutputCapture cap;
        EXPECT_FALSE(m_pModule->UpdateMapValue("perf_event_array_map", &uKey, &uNotAnFd, BPF_ANY));
        cap.Finish();
        EXPECT_EQ("", cap.Out());
        EXPECT_EQ(kRefused, cap.Err());
    }
    // An event of the kind that BPF programs send their output to. Fields not set here must be
    // zero, and size tells the kernel which layout of the struct it is given.
    struct perf_event_attr attr = {};
    attr.size = sizeof(attr);
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_BPF_OUTPUT;
    attr.sample_type = PERF_SAMPLE_RAW;
    // Any process (-1) on CPU 0, with no group. The CPU matches uKey, since programs commonly
    // index such a map by CPU. The raw call is used because glibc has no wrapper for it.
    const int nEventFd =
        static_cast<int>(syscall(SYS_perf_event_open, &attr, -1, 0, -1, PERF_FLAG_FD_CLOEXEC));
    ASSERT_GE(nEventFd, 0);
    {
        const uint32_t uFd = static_cast<uint32_t>(nEventFd);
        OutputCapture cap;
        EXPECT_TRUE(m_pModule->UpdateMapValue("perf_event_array_map", &uKey, &uFd, BPF_ANY));
        cap.Finish();
        EXPECT_EQ("", cap.Out());
        EXPECT_EQ("", cap.Err());
    }
    // The map entry holds its own reference to the event, so the descriptor is no longer needed.
    close(nEventFd);
    StopQuietly();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

}  // namespace
