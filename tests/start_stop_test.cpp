#include "event_sink.h"
#include "file_io.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "movraebpf.h"
#include "output_capture.h"
#include "temp_dir.h"
#include "working_module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace movra_test;

namespace {

const char kNoEventMapLine[] = "ERROR: finding a map in obj file failed\n";

class StartStop : public WorkingModule {};

// Files that are not loadable objects, made fresh for the suite.
class BadFiles {
public:
    BadFiles()
    {
        EXPECT_TRUE(m_dir.Ok());
        Write("empty.o", "");
        std::mt19937 rng(42);
        std::string strNoise(4096, '\0');
        for (char& c : strNoise) {
            c = static_cast<char>(rng());
        }
        Write("random.o", strNoise);
        const std::string strObj = ReadFile(FixturePath("probes"));
        Write("truncated.o", strObj.substr(0, strObj.size() / 2));
        Write("elf_header_only.o", strObj.substr(0, 64));
        mkdir(Path("dir.o").c_str(), 0755);
    }
    std::string Path(const std::string& strName) const { return m_dir.Path(strName); }

private:
    void Write(const std::string& strName, const std::string& strData) { WriteFile(Path(strName), strData); }
    TempDir m_dir{"movra-bad"};
};

struct RefusalCase {
    const char* pszName;
    std::string strPath;  // fixture name, or a bad file's name with a '/' prefix
    bool bNullSample;
    bool bNullLost;
    int nPages;
    const char* pszErr;  // expected stderr, libbpf's own lines aside
};

std::string ResolvePath(const BadFiles& bad, const std::string& strPath)
{
    if (strPath == "missing") {
        return "/nonexistent/movra/none.bpf.o";
    }
    return strPath[0] == '/' ? bad.Path(strPath.substr(1)) : FixturePath(strPath);
}

TEST_F(StartStop, RefusalsLeaveTheInstanceIdleAndTheKernelClean)
{
    const BadFiles bad;
    const RefusalCase cases[] = {
        {"null sample callback", "probes", true, false, 8, ""},
        {"null lost callback", "probes", false, true, 8, ""},
        {"zero pages", "probes", false, false, 0, ""},
        {"negative pages", "probes", false, false, -1, ""},
        {"pages not a power of two", "probes", false, false, 3, ""},
        {"no event map", "no_event_map", false, false, 8, kNoEventMapLine},
        {"event map of the wrong type", "wrong_map_type", false, false, 8, ""},
        {"program the verifier rejects", "verifier_reject", false, false, 8, ""},
        {"missing path", "missing", false, false, 8, ""},
        {"empty file", "/empty.o", false, false, 8, ""},
        {"random bytes", "/random.o", false, false, 8, ""},
        {"truncated object", "/truncated.o", false, false, 8, ""},
        {"ELF header only", "/elf_header_only.o", false, false, 8, ""},
        {"directory", "/dir.o", false, false, 8, ""},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        LeakOracle oracle;
        OutputCapture cap;
        bool bStarted = m_pModule->StartWork(ResolvePath(bad, c.strPath),
                                             c.bNullSample ? nullptr : OnSample,
                                             c.bNullLost ? nullptr : OnLost, c.nPages);
        cap.Finish();
        EXPECT_FALSE(bStarted);
        EXPECT_FALSE(m_pModule->IsWork());
        EXPECT_EQ(-1, m_pModule->EbpfEventPoll(0));
        EXPECT_EQ("", cap.Out());
        EXPECT_EQ(c.pszErr, cap.ErrWithoutLibbpf());
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
    // A refused start leaves the instance usable.
    OutputCapture cap;
    EXPECT_TRUE(m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, 8));
}

TEST_F(StartStop, NoEventMapLineIsWrittenOnceAndUnformatted)
{
    OutputCapture cap;
    EXPECT_FALSE(m_pModule->StartWork(FixturePath("no_event_map"), OnSample, OnLost, 8));
    cap.Finish();
    const std::string& strErr = cap.Err();
    size_t nFirst = strErr.find(kNoEventMapLine);
    ASSERT_NE(std::string::npos, nFirst);
    EXPECT_EQ(std::string::npos, strErr.find(kNoEventMapLine, nFirst + 1));
}

TEST_F(StartStop, StartsAndStops)
{
    LeakOracle oracle;
    {
        OutputCapture cap;
        ASSERT_TRUE(m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, 8));
        cap.Finish();
        EXPECT_EQ("", cap.Out());
        EXPECT_EQ("", cap.ErrWithoutLibbpf());
    }
    EXPECT_TRUE(m_pModule->IsWork());
    EXPECT_GT(FdCensus::Take().nProgs, 0);
    EXPECT_EQ(0, m_pModule->EbpfEventPoll(0));

    OutputCapture cap;
    m_pModule->StopWork();
    m_pModule->StopWork();
    cap.Finish();
    EXPECT_EQ("on stop work.\non stop work.\n", cap.Out());
    EXPECT_EQ("", cap.Err());
    EXPECT_FALSE(m_pModule->IsWork());
    EXPECT_EQ(-1, m_pModule->EbpfEventPoll(0));
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

TEST_F(StartStop, StopWhileIdleOnlyPrints)
{
    OutputCapture cap;
    m_pModule->StopWork();
    cap.Finish();
    EXPECT_EQ("on stop work.\n", cap.Out());
    EXPECT_FALSE(m_pModule->IsWork());
}

TEST_F(StartStop, SecondStartWhileWorkingChangesNothing)
{
    OutputCapture quiet;
    ASSERT_TRUE(m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, 8));
    const FdCensus before = FdCensus::Take();
    quiet.Finish();

    OutputCapture cap;
    EXPECT_TRUE(m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, 8));
    EXPECT_TRUE(m_pModule->StartWork(FixturePath("no_event_map"), OnSample, OnLost, 8));
    EXPECT_TRUE(m_pModule->StartWork("/nonexistent", nullptr, nullptr, -5));
    cap.Finish();
    EXPECT_EQ("", cap.Out());
    EXPECT_EQ("", cap.Err());
    EXPECT_TRUE(before == FdCensus::Take()) << FdCensus::Take().ToString();
    // Still the first object: its own program can be switched on.
    OutputCapture cap2;
    EXPECT_TRUE(m_pModule->SetEventEnableByName("on_getsid", true));
}

TEST_F(StartStop, RestartOpensTheObjectAfresh)
{
    LeakOracle oracle;
    OutputCapture cap;
    ASSERT_TRUE(m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, 8));
    ASSERT_TRUE(m_pModule->SetEventEnableByName("on_getpgid", true));
    m_pModule->StopWork();
    ASSERT_TRUE(m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, 8));
    EXPECT_TRUE(m_pModule->IsWork());
    EXPECT_EQ(0, CountOwnLinks());
    // Nothing from before the stop survives: the program fires only once
    // switched on again.
    Sink().Reset();
    FireGetpgid(3, 0x51a57);
    Drain(m_pModule);
    EXPECT_EQ(0u, Sink().Count(MOVRA_KIND_TRACEPOINT, 0x51a57));
    ASSERT_TRUE(m_pModule->SetEventEnableByName("on_getpgid", true));
    FireGetpgid(3, 0x51a57);
    Drain(m_pModule);
    EXPECT_EQ(3u, Sink().Count(MOVRA_KIND_TRACEPOINT, 0x51a57));
    m_pModule->StopWork();
    cap.Finish();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

TEST_F(StartStop, LockedMemoryLimitIsRequestedEvenForARefusedStart)
{
    struct rlimit orig;
    ASSERT_EQ(0, getrlimit(RLIMIT_MEMLOCK, &orig));
    // Lowering the soft limit needs no privilege, so the request shows.
    struct rlimit low = {64 * 1024, orig.rlim_max};
    ASSERT_EQ(0, setrlimit(RLIMIT_MEMLOCK, &low));
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    const bool bMayRaise = orig.rlim_max == RLIM_INFINITY &&
                           [&] {
                               // Probe in a child, so the test's own limit stays put.
                               pid_t pid = fork();
                               if (pid == 0) {
                                   _exit(setrlimit(RLIMIT_MEMLOCK, &unlimited) == 0 ? 0 : 1);
                               }
                               int nStatus = 0;
                               waitpid(pid, &nStatus, 0);
                               return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
                           }();

    OutputCapture cap;
    EXPECT_FALSE(m_pModule->StartWork(FixturePath("probes"), nullptr, OnLost, 8));
    struct rlimit after;
    ASSERT_EQ(0, getrlimit(RLIMIT_MEMLOCK, &after));
    if (bMayRaise) {
        EXPECT_EQ(RLIM_INFINITY, after.rlim_cur);
    } else {
        EXPECT_EQ(low.rlim_cur, after.rlim_cur);
    }
    // Whether or not the limit could be raised, a good start goes on.
    EXPECT_TRUE(m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, 8));
    m_pModule->StopWork();
    cap.Finish();
    setrlimit(RLIMIT_MEMLOCK, &orig);
}

TEST_F(StartStop, RemovingAWorkingInstanceKeepsItsHandlesOpen)
{
    // The handles stay open for the life of the process, so look from a child.
    const FdCensus before = FdCensus::Take();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        OutputCapture quiet;
        IEbpfInterfaceBase* p = EbpfGetModuleBase();
        if (!p->StartWork(FixturePath("probes"), OnSample, OnLost, 8) ||
            !p->SetEventEnableByName("on_getpgid", true)) {
            _exit(2);
        }
        EbpfRemoveModule();
        const FdCensus after = FdCensus::Take();
        bool bOpen = after.nProgs > before.nProgs && after.nMaps > before.nMaps &&
                     after.nLinks == before.nLinks + 1 && after.nPerfEvents > before.nPerfEvents;
        // And a new instance starts and works beside the orphaned handles.
        IEbpfInterfaceBase* p2 = EbpfGetModuleBase();
        bool bNew = !p2->IsWork() && p2->StartWork(FixturePath("probes"), OnSample, OnLost, 8) &&
                    p2->SetEventEnableByName("on_getpgid", true);
        p2->StopWork();
        _exit(bOpen && bNew ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(0, WEXITSTATUS(nStatus));
}

}  // namespace
