// Uprobes and uretprobes on a shared library and on the test binary itself,
// against the real kernel.
#include "event_sink.h"
#include "file_io.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "key_lines.h"
#include "movraebpf.h"
#include "output_capture.h"
#include "symbol_offset.h"
#include "temp_dir.h"
#include "working_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Probed through the section of the fixture program on_self_uprobe.
extern "C" __attribute__((noinline, visibility("default"))) long movra_self_probe_target(long tag)
{
    // The empty asm with a memory clobber counts as a side effect, so the compiler can neither
    // drop a call to this function nor merge two calls into one.
    __asm__ volatile("" ::: "memory");
    return tag + 5000;
}

using namespace movra_test;

namespace {

using TargetFn = long (*)(long);

const std::string kLib = MOVRA_TARGET_LIB;
// Built from kLib, which must therefore stay defined above it. The path has kLib as its prefix,
// which the wide-off test needs.
const std::string kTwin = kLib + ".1";
// The kernel resolves this link to the running executable, so probes placed on it hit this test
// program.
const std::string kSelf = "/proc/self/exe";
const char* const kFnNames[] = {"movra_target_a", "movra_target_b", "movra_target_c"};
// Same order as kFnNames: function i returns its argument plus kBias[i]. Call() and the
// return-probe test both rely on that pairing.
const long kBias[] = {1000, 2000, 3000};

// Every record, whichever process wrote it; the PID filter test needs the
// child's too.
std::vector<movra_test_event>& Records()
{
    // One list for the whole process, created on first use. It outlives each test, so SetUp and
    // the tests clear it before they count.
    static std::vector<movra_test_event> records;
    return records;
}

// Hands the sample to OnSample first, then keeps a copy for this file's own checks. Samples longer
// than the event are accepted and the extra bytes ignored; shorter ones are not stored.
void OnAnySample(void* pCtx, int nCpu, void* pData, uint32_t uSize)
{
    OnSample(pCtx, nCpu, pData, uSize);
    if (uSize >= sizeof(movra_test_event)) {
        movra_test_event ev;
        // Copied rather than cast, because nothing here promises that pData is aligned for the
        // struct.
        std::memcpy(&ev, pData, sizeof(ev));
        Records().push_back(ev);
    }
}

// Records of one process and kind, as (arg) values.
std::vector<uint64_t> Args(uint32_t uKind, pid_t pid = getpid())
{
    // Values stay in arrival order. Tests that expect different values from several probes sort
    // them or compare only the count.
    std::vector<uint64_t> v;
    for (const auto& ev : Records()) {
        if (ev.kind == uKind && ev.tgid == static_cast<uint32_t>(pid)) {
            v.push_back(ev.arg);
        }
    }
    return v;
}

// Counts this process's records of every kind, so a record of an unexpected kind shows up here
// even though Args() would filter it out.
std::size_t OwnRecords()
{
    return static_cast<std::size_t>(
        std::count_if(Records().begin(), Records().end(), [](const movra_test_event& ev) {
            return ev.tgid == static_cast<uint32_t>(getpid());
        }));
}

// Keeps the order of items; the caller sorts them first when the expected output is sorted.
std::string Lines(const std::string& strHead, const std::vector<std::string>& items)
{
    std::string s;
    for (const auto& item : items) {
        s += strHead + item + "\n";
    }
    return s;
}

// One loaded copy of the target library: its functions and their offsets.
struct Target {
    std::string strPath;
    void* pHandle = nullptr;
    TargetFn fn[3] = {};
    uint64_t ullOffset[3] = {};

    explicit Target(const std::string& strFile) : strPath(strFile)
    {
        // RTLD_LOCAL keeps each copy's symbols to its own handle, so dlsym below finds the
        // functions of this very file even while another copy is loaded.
        pHandle = dlopen(strFile.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (pHandle == nullptr) {
            // A failed load is recorded but does not stop the test from inside the constructor; fn
            // stays null and the offsets stay 0.
            ADD_FAILURE() << dlerror();
            return;
        }
        for (int i = 0; i < 3; ++i) {
            fn[i] = reinterpret_cast<TargetFn>(dlsym(pHandle, kFnNames[i]));
            ullOffset[i] = OffsetOf(strFile, kFnNames[i]);
            EXPECT_NE(nullptr, fn[i]) << kFnNames[i];
        }
    }
    ~Target()
    {
        if (pHandle != nullptr) {
            dlclose(pHandle);
        }
    }
    // Calls function i n times with tag; checks its result so that the call
    // cannot be dropped.
    void Call(int i, int n, long tag) const
    {
        // With i = 1 and tag = 5, each of the n calls must return 2005. Function i must have been
        // found, since its pointer is called unchecked.
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(tag + kBias[i], fn[i](tag));
        }
    }
};

// The target library copied to path + ".1": same bytes, another file.
class TwinFile {
public:
    TwinFile()
    {
        // Written under a name holding the pid and then renamed, so the twin's path never shows a
        // half-copied file and two runs do not write to the same temporary.
        const std::string strTmp = kTwin + ".tmp" + std::to_string(getpid());
        {
            // The inner block closes both streams, which flushes the copy to disk files before the
            // rename makes it visible under its final name.
            std::ifstream in(kLib, std::ios::binary);
            std::ofstream out(strTmp, std::ios::binary);
            out << in.rdbuf();
        }
        EXPECT_EQ(0, std::rename(strTmp.c_str(), kTwin.c_str()));
    }
    ~TwinFile() { unlink(kTwin.c_str()); }
};

long CallSelf(long tag)
{
    // Through a volatile pointer, so that the probed copy is the one called.
    static long (*volatile pfn)(long) = movra_self_probe_target;
    return pfn(tag);
}

class Uprobe : public WorkingModule {
protected:
    void SetUp() override
    {
        WorkingModule::SetUp();
        // A skip or fatal failure inside the base SetUp only returns from that function, so it has
        // to be tested again here before the module is used.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Records().clear();
        // Created before StartWork, so that what the module loads comes after the oracle's
        // starting point.
        m_pOracle = std::make_unique<LeakOracle>();
        // Swallows the start-up messages until SetUp returns; they are not part of what the tests
        // compare.
        OutputCapture quiet;
        ASSERT_TRUE(m_pModule->StartWork(FixturePath("probes"), OnAnySample, OnLost, 8));
    }
    void TearDown() override
    {
        WorkingModule::TearDown();
        // The pointer is still null when SetUp gave up early, and then there is nothing to
        // compare. Otherwise the checks run after the base class has torn down its part.
        if (m_pOracle) {
            EXPECT_EQ(0, CountOwnLinks());
            EXPECT_NO_KERNEL_LEAKS(*m_pOracle);
        }
    }

    // Runs one switching call with output captured; returns its result and
    // stores what it printed.  Links it detached are gone from the kernel
    // when it returns.
    template <class Fn>
    bool Run(Fn&& fn)
    {
        const std::set<uint32_t> before = OwnLinkIds();
        OutputCapture cap;
        bool bResult = fn(m_pModule);
        cap.Finish();
        m_strOut = cap.Out();
        m_strErr = cap.ErrWithoutLibbpf();
        std::set<uint32_t> dropped;
        const std::set<uint32_t> after = OwnLinkIds();
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                            std::inserter(dropped, dropped.end()));
        EXPECT_TRUE(AwaitLinksFreed(dropped)) << "detached link(s) still in the kernel";
        return bResult;
    }
    bool V1(const std::string& strProg, const std::string& strPath, uint64_t ullOffset, bool bRet,
            int nPid, bool bEnable)
    {
        return Run([&](IEbpfInterfaceBase* p) {
            return p->SetUprobeEvent(strProg, strPath, ullOffset, bRet, nPid, bEnable);
        });
    }
    bool V2(const std::string& strProg, const std::string& strPath, uint64_t ullOffset, bool bRet,
            int nPid, bool bEnable, bool bAll = false)
    {
        return Run([&](IEbpfInterfaceBase* p) {
            return p->SetUprobeEventV2(strProg, strPath, ullOffset, bRet, nPid, bEnable, bAll);
        });
    }
    bool ByName(const std::string& strProg, bool bEnable)
    {
        return Run(
            [&](IEbpfInterfaceBase* p) { return p->SetEventEnableByName(strProg, bEnable); });
    }
    void Drain() { movra_test::Drain(m_pModule); }

    std::unique_ptr<LeakOracle> m_pOracle;
    std::string m_strOut;
    std::string m_strErr;
};

// One row of the entry and return test; nFn indexes kFnNames, kBias and the offsets alike.
struct ProbeCase {
    const char* pszName;
    bool bFirstForm;
    const char* pszProg;
    int nFn;  // which target function is probed
    bool bRetprobe;
    uint32_t uKind;
};

// One record per call (entry) or per return, carrying the argument or the
// result, and none for the functions next to it.
TEST_F(Uprobe, EntryAndReturnProbesSeeEachCallOfTheProbedFunctionOnly)
{
    const Target lib(kLib);
    const ProbeCase cases[] = {
        {"entry of b", false, "on_uprobe", 1, false, MOVRA_KIND_UPROBE},
        {"return from b", false, "on_uretprobe", 1, true, MOVRA_KIND_URETPROBE},
        {"entry of c, first form", true, "on_uprobe", 2, false, MOVRA_KIND_UPROBE},
        {"return from a, first form", true, "on_uretprobe", 0, true, MOVRA_KIND_URETPROBE},
    };
    // A different number of calls for each function, so the record count gives away which one was
    // probed: a probe meant for b must yield 3 records, and 2 or 4 would point at a or c.
    const int kCalls[] = {2, 3, 4};
    long tag = 0x6d6f7600;
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A new tag for each case, so a record left over from an earlier case cannot pass for one
        // of this case.
        ++tag;
        Records().clear();
        const uint64_t ullOff = lib.ullOffset[c.nFn];
        // The first form's key leaves out the offset, although the offset is still passed to the
        // call to say where to attach.
        const std::string strKey =
            c.bFirstForm ? UprobeKey(c.pszProg, kLib) : UprobeKey(c.pszProg, kLib, ullOff);
        auto Switch = [&](bool bOn) {
            return c.bFirstForm ? V1(c.pszProg, kLib, ullOff, c.bRetprobe, -1, bOn)
                                : V2(c.pszProg, kLib, ullOff, c.bRetprobe, -1, bOn);
        };

        // Fatal, since the record checks below mean nothing without a probe in place.
        ASSERT_TRUE(Switch(true));
        EXPECT_EQ(UprobeOnLines(strKey, c.pszProg), m_strOut);
        EXPECT_EQ("", m_strErr);
        EXPECT_EQ(1, CountOwnLinks(c.pszProg));
        for (int i = 0; i < 3; ++i) {
            lib.Call(i, kCalls[i], tag);
        }
        Drain();
        // An entry probe reports the argument and a return probe the result: for the return from b
        // that is tag + 2000.
        const uint64_t ullArg = c.bRetprobe ? tag + kBias[c.nFn] : tag;
        EXPECT_EQ(std::vector<uint64_t>(kCalls[c.nFn], ullArg), Args(c.uKind));
        // Together with the check above, this shows that the calls to the other two functions left
        // no record of any kind.
        EXPECT_EQ(static_cast<std::size_t>(kCalls[c.nFn]), OwnRecords());

        EXPECT_TRUE(Switch(false));
        EXPECT_EQ(UprobeOffLines(strKey), m_strOut);
        EXPECT_EQ(0, CountOwnLinks(c.pszProg));
        // Cleared after the detach, so that anything found below must come from the two calls that
        // follow it.
        Records().clear();
        lib.Call(c.nFn, 2, tag);
        Drain();
        EXPECT_EQ(std::vector<uint64_t>{}, Args(c.uKind));
    }
}

// A probe placed for one pid fires in that process only.
TEST_F(Uprobe, PidFilterSeesTheChildAndNotTheParent)
{
    // Loaded before the fork, so the child inherits the mapping and can use the same function
    // pointers.
    const Target lib(kLib);
    const long tag = 0x70696400;
    // The child blocks on this pipe until the parent has placed the probe; otherwise it could make
    // its calls too early and leave no records.
    int fdGo[2];
    ASSERT_EQ(0, pipe(fdGo));
    // Empties the stdio buffers first, so the child does not start with its own copy of pending
    // output.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // With its own copy of the write end closed, the child sees end of file and exits with 2
        // if the parent goes away without writing.
        close(fdGo[1]);
        char c;
        if (read(fdGo[0], &c, 1) != 1) {
            _exit(2);
        }
        for (int k = 0; k < 3; ++k) {
            // The child reports through its exit status, since a gtest failure recorded there
            // would not reach the parent. _exit also skips exit handlers that belong to the
            // parent's run.
            if (lib.fn[0](tag) != tag + kBias[0]) {
                _exit(3);
            }
        }
        _exit(0);
    }
    close(fdGo[0]);

    const uint64_t ullOff = lib.ullOffset[0];
    const std::string strKey = UprobeKey("on_uprobe", kLib, ullOff);
    // The result is only asserted after waitpid, because leaving the test here would skip
    // releasing and reaping the child.
    const bool bOn = V2("on_uprobe", kLib, ullOff, false, child, true);
    EXPECT_EQ(UprobeOnLines(strKey, "on_uprobe"), m_strOut);
    // The parent calls the probed function while the probe is in place, and again after the child
    // has gone; neither may leave a record.
    lib.Call(0, 2, tag);
    ASSERT_EQ(1, write(fdGo[1], "g", 1));
    close(fdGo[1]);
    int nStatus = 0;
    ASSERT_EQ(child, waitpid(child, &nStatus, 0));
    ASSERT_TRUE(bOn);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    lib.Call(0, 2, tag);
    Drain();

    EXPECT_EQ(std::vector<uint64_t>(3, tag), Args(MOVRA_KIND_UPROBE, child));
    EXPECT_EQ(std::vector<uint64_t>{}, Args(MOVRA_KIND_UPROBE));
}

// The first form names no offset: one attachment per program and target.
TEST_F(Uprobe, FirstFormHoldsOneAttachmentPerProgramAndTarget)
{
    const Target lib(kLib);
    const long tag = 0x66697200;
    const std::string strKey = UprobeKey("on_uprobe", kLib);

    ASSERT_TRUE(V1("on_uprobe", kLib, lib.ullOffset[0], false, -1, true));
    EXPECT_EQ(UprobeOnLines(strKey, "on_uprobe"), m_strOut);
    // Same program and path give the same key, so this on request succeeds without attaching
    // anything, and only the key line is printed.
    EXPECT_TRUE(V1("on_uprobe", kLib, lib.ullOffset[1], false, -1, true));
    EXPECT_EQ(NameLine(strKey), m_strOut);
    EXPECT_EQ(1, CountOwnLinks("on_uprobe"));

    lib.Call(0, 1, tag);
    lib.Call(1, 2, tag);
    Drain();
    // One call went to a and two to b. A single record shows the probe stayed at the first offset
    // and did not move to the second.
    EXPECT_EQ(std::vector<uint64_t>(1, tag), Args(MOVRA_KIND_UPROBE));

    // Off needs no matching offset either; a second off finds nothing.
    EXPECT_TRUE(V1("on_uprobe", kLib, lib.ullOffset[1], false, -1, false));
    EXPECT_EQ(UprobeOffLines(strKey), m_strOut);
    EXPECT_TRUE(V1("on_uprobe", kLib, lib.ullOffset[1], false, -1, false));
    EXPECT_EQ(NameLine(strKey), m_strOut);
    EXPECT_EQ(0, CountOwnLinks("on_uprobe"));
}

// Off at an offset nobody probes: without the wide flag nothing happens; with
// it, every offset of the program and target goes, in byte-wise key order.
TEST_F(Uprobe, WideOffDetachesEveryOffsetOfTheProgramAndTarget)
{
    const Target lib(kLib);
    const long tag = 0x77696400;
    std::vector<std::string> keys = {UprobeKey("on_uprobe", kLib, lib.ullOffset[1]),
                                     UprobeKey("on_uprobe", kLib, lib.ullOffset[0])};
    ASSERT_TRUE(V2("on_uprobe", kLib, lib.ullOffset[1], false, -1, true));
    EXPECT_EQ(UprobeOnLines(keys[0], "on_uprobe"), m_strOut);
    ASSERT_TRUE(V2("on_uprobe", kLib, lib.ullOffset[0], false, -1, true));
    EXPECT_EQ(UprobeOnLines(keys[1], "on_uprobe"), m_strOut);
    EXPECT_EQ(2, CountOwnLinks("on_uprobe"));

    const uint64_t ullThird = lib.ullOffset[2];
    const std::string strThird = UprobeKey("on_uprobe", kLib, ullThird);
    // The key is not registered and the wide flag is off: the request still returns true, but
    // prints its key line and detaches nothing.
    EXPECT_TRUE(V2("on_uprobe", kLib, ullThird, false, -1, false, false));
    EXPECT_EQ(NameLine(strThird), m_strOut);
    EXPECT_EQ(2, CountOwnLinks("on_uprobe"));

    // Unchanged registry: both still fire.
    lib.Call(0, 1, tag);
    lib.Call(1, 1, tag + 1);
    Drain();
    EXPECT_EQ(2u, Args(MOVRA_KIND_UPROBE).size());

    EXPECT_TRUE(V2("on_uprobe", kLib, ullThird, false, -1, false, true));
    // std::string compares byte by byte, which matches the order of the disable lines. The order
    // of attaching, b before a, does not matter.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(NameLine(strThird) + Lines("on disable prog:", keys), m_strOut);
    EXPECT_EQ(0, CountOwnLinks("on_uprobe"));

    Records().clear();
    lib.Call(0, 1, tag + 2);
    lib.Call(1, 1, tag + 3);
    Drain();
    EXPECT_EQ(std::vector<uint64_t>{}, Args(MOVRA_KIND_UPROBE));

    // Nothing left to match: only the key line.
    EXPECT_TRUE(V2("on_uprobe", kLib, ullThird, false, -1, false, true));
    EXPECT_EQ(NameLine(strThird), m_strOut);
}

// A registered key wins over the wide flag.
TEST_F(Uprobe, ExactMatchDetachesOnlyItselfEvenWithTheWideFlag)
{
    const Target lib(kLib);
    const long tag = 0x65786100;
    ASSERT_TRUE(V2("on_uprobe", kLib, lib.ullOffset[0], false, -1, true));
    ASSERT_TRUE(V2("on_uprobe", kLib, lib.ullOffset[1], false, -1, true));

    // The exact key for a is registered, so the wide flag has no effect and b's probe stays; the
    // three records below come from b.
    EXPECT_TRUE(V2("on_uprobe", kLib, lib.ullOffset[0], false, -1, false, true));
    EXPECT_EQ(UprobeOffLines(UprobeKey("on_uprobe", kLib, lib.ullOffset[0])), m_strOut);
    EXPECT_EQ(1, CountOwnLinks("on_uprobe"));

    lib.Call(0, 2, tag);
    lib.Call(1, 3, tag);
    Drain();
    EXPECT_EQ(std::vector<uint64_t>(3, tag), Args(MOVRA_KIND_UPROBE));
}

// The wide off of one program and target leaves the first form of the same
// pair and a target whose path only begins the same.
TEST_F(Uprobe, WideOffSparesTheFirstFormAndALongerPath)
{
    const TwinFile twinFile;
    const Target lib(kLib);
    const Target twin(kTwin);
    const long tag = 0x636f6500;
    ASSERT_TRUE(V1("on_uprobe", kLib, lib.ullOffset[0], false, -1, true));
    ASSERT_TRUE(V2("on_uprobe", kLib, lib.ullOffset[1], false, -1, true));
    ASSERT_TRUE(V2("on_uprobe", kTwin, twin.ullOffset[0], false, -1, true));
    EXPECT_EQ(UprobeOnLines(UprobeKey("on_uprobe", kTwin, twin.ullOffset[0]), "on_uprobe"),
              m_strOut);
    EXPECT_EQ(3, CountOwnLinks("on_uprobe"));

    EXPECT_TRUE(V2("on_uprobe", kLib, lib.ullOffset[2], false, -1, false, true));
    EXPECT_EQ(NameLine(UprobeKey("on_uprobe", kLib, lib.ullOffset[2])) +
                  DisableLine(UprobeKey("on_uprobe", kLib, lib.ullOffset[1])),
              m_strOut);
    EXPECT_EQ(2, CountOwnLinks("on_uprobe"));

    lib.Call(0, 1, tag);
    lib.Call(1, 1, tag + 1);
    twin.Call(0, 1, tag + 2);
    Drain();
    std::vector<uint64_t> args = Args(MOVRA_KIND_UPROBE);
    std::sort(args.begin(), args.end());
    EXPECT_EQ((std::vector<uint64_t>{static_cast<uint64_t>(tag), static_cast<uint64_t>(tag + 2)}),
              args);
}

// A program attached at its own section's point and the same program as a
// uprobe are two entries; either can go while the other keeps firing.
TEST_F(Uprobe, ByNameAndUprobeOfOneProgramAreSeparateEntries)
{
    const long tag = 0x73656c00;
    const uint64_t ullSelf = OffsetOf(kSelf, "movra_self_probe_target");
    const std::string strKey = UprobeKey("on_self_uprobe", kSelf, ullSelf);
    // Calls the probed function once and returns what was recorded, so the length of the result
    // equals the number of attachments that fired.
    auto Fire = [&](long t) {
        Records().clear();
        EXPECT_EQ(t + 5000, CallSelf(t));
        Drain();
        return Args(MOVRA_KIND_SELF_UPROBE);
    };

    ASSERT_TRUE(ByName("on_self_uprobe", true));
    EXPECT_EQ("on enable prog:on_self_uprobe\n", m_strOut);
    ASSERT_TRUE(V2("on_self_uprobe", kSelf, ullSelf, false, -1, true));
    EXPECT_EQ(UprobeOnLines(strKey, "on_self_uprobe"), m_strOut);
    EXPECT_EQ(2, CountOwnLinks("on_self_uprobe"));
    // Two records from one call: both attachments sit on the same function and run the same
    // program.
    EXPECT_EQ(std::vector<uint64_t>(2, tag), Fire(tag));

    ASSERT_TRUE(ByName("on_self_uprobe", false));
    EXPECT_EQ("on disable prog:on_self_uprobe\n", m_strOut);
    EXPECT_EQ(std::vector<uint64_t>(1, tag + 1), Fire(tag + 1));

    ASSERT_TRUE(ByName("on_self_uprobe", true));
    // No entry has offset 0, so the wide flag takes the uprobe at ullSelf. The entry made by name
    // belongs to no target and survives.
    EXPECT_TRUE(V2("on_self_uprobe", kSelf, 0, false, -1, false, true));
    EXPECT_EQ(NameLine(UprobeKey("on_self_uprobe", kSelf, 0)) + DisableLine(strKey), m_strOut);
    EXPECT_EQ(1, CountOwnLinks("on_self_uprobe"));
    EXPECT_EQ(std::vector<uint64_t>(1, tag + 2), Fire(tag + 2));
}

// Names and paths that hold the "|" that joins a key.  Each off request
// must find only an entry of its own kind, program and target: never one
// whose key merely begins with its wide prefix or equals its own key.
enum class Form { kByName, kFirst, kSecond };

// Used for both on and off requests. Send() turns it into a call and Key() into the key that the
// call should print.
struct BarRequest {
    Form form;
    std::string strProg;
    int nFile;  // which file of the row's set; unused by name
    int nFn;    // which function of that file
    bool bWide;
    std::string strPath = "";  // another path than the file's, for off requests
};

// After the on requests and the one off request, exactly the entries listed in detached must be
// gone; an empty list means the off must find nothing.
struct BarRow {
    const char* pszName;
    std::vector<BarRequest> on;
    BarRequest off;
    std::vector<std::size_t> detached;  // which of the on entries the off takes, in key order
};

TEST_F(Uprobe, OffRequestsFindOnlyTheirOwnKindAndExactTarget)
{
    const TempDir dir("movra-bar");
    ASSERT_TRUE(dir.Ok());
    const uint64_t ullOffA = OffsetOf(kLib, kFnNames[0]);
    // lib.so; lib.so|b, whose second-form keys begin with lib.so's wide
    // prefix; and lib.so|0xOFF, whose first-form key is lib.so's at OFF.
    const std::string strLib = dir.Path("lib.so");
    const std::string paths[] = {strLib, strLib + "|b", strLib + "|0x" + movra::HexDigits(ullOffA)};
    std::vector<std::unique_ptr<Target>> files;
    for (const std::string& strPath : paths) {
        WriteFile(strPath, ReadFile(kLib));
        files.push_back(std::make_unique<Target>(strPath));
    }
    ASSERT_EQ(ullOffA, files[0]->ullOffset[0]);

    auto PathOf = [&](const BarRequest& r) {
        return r.strPath.empty() ? files[r.nFile]->strPath : r.strPath;
    };
    auto Key = [&](const BarRequest& r) {
        switch (r.form) {
        case Form::kByName:
            return r.strProg;
        case Form::kFirst:
            return UprobeKey(r.strProg, PathOf(r));
        case Form::kSecond:
            break;
        }
        return UprobeKey(r.strProg, PathOf(r), files[r.nFile]->ullOffset[r.nFn]);
    };
    auto Send = [&](const BarRequest& r, bool bEnable) {
        const uint64_t ullOff = files[r.nFile]->ullOffset[r.nFn];
        switch (r.form) {
        case Form::kByName:
            return ByName(r.strProg, bEnable);
        case Form::kFirst:
            return V1(r.strProg, PathOf(r), ullOff, false, -1, bEnable);
        case Form::kSecond:
            break;
        }
        return V2(r.strProg, PathOf(r), ullOff, false, -1, bEnable, r.bWide);
    };

    const std::string strU = "on_uprobe";
    const BarRow rows[] = {
        {"wide off of lib.so spares lib.so|b",
         {{Form::kSecond, strU, 0, 0, false}, {Form::kSecond, strU, 1, 0, false}},
         {Form::kSecond, strU, 0, 2, true},
         {0}},
        {"wide off by a name holding | spares the entry its prefix spells",
         {{Form::kSecond, strU, 1, 0, false}},
         {Form::kSecond, strU + "|" + strLib, 0, 2, true, "b"},
         {}},
        {"by-name off of PROG|PATH spares the first-form uprobe",
         {{Form::kFirst, strU, 0, 0, false}},
         {Form::kByName, UprobeKey(strU, strLib), 0, 0, false},
         {}},
        {"by-name off of PROG|PATH|0xOFF spares the second-form uprobe",
         {{Form::kSecond, strU, 0, 0, false}},
         {Form::kByName, UprobeKey(strU, strLib, ullOffA), 0, 0, false},
         {}},
        {"first-form off of lib.so|0xOFF spares the second-form uprobe on lib.so at OFF",
         {{Form::kSecond, strU, 0, 0, false}},
         {Form::kFirst, strU, 2, 1, false},
         {}},
        {"second-form off on lib.so at OFF spares the first-form uprobe on lib.so|0xOFF",
         {{Form::kFirst, strU, 2, 0, false}},
         {Form::kSecond, strU, 0, 0, true},
         {}},
        {"first-form off spares the second form's offsets of the same program and target",
         {{Form::kSecond, strU, 0, 0, false}, {Form::kSecond, strU, 0, 1, false}},
         {Form::kFirst, strU, 0, 0, false},
         {}},
        {"first-form off takes its own entry only",
         {{Form::kFirst, strU, 0, 0, false}, {Form::kSecond, strU, 0, 1, false}},
         {Form::kFirst, strU, 0, 2, false},
         {0}},
    };
    long tag = 0x62617200;
    for (const BarRow& row : rows) {
        SCOPED_TRACE(row.pszName);
        for (const BarRequest& r : row.on) {
            ASSERT_TRUE(Send(r, true));
            EXPECT_EQ(UprobeOnLines(Key(r), r.strProg), m_strOut);
        }
        EXPECT_TRUE(Send(row.off, false));
        std::string strExpected = row.off.form == Form::kByName ? "" : NameLine(Key(row.off));
        for (std::size_t i : row.detached) {
            strExpected += DisableLine(Key(row.on[i]));
        }
        EXPECT_EQ(strExpected, m_strOut);
        EXPECT_EQ("", m_strErr);
        EXPECT_EQ(static_cast<int>(row.on.size() - row.detached.size()), CountOwnLinks());

        // Each function of each file once, with its own tag: the records
        // name the probes that are still attached.
        Records().clear();
        tag += 0x100;
        for (std::size_t f = 0; f < files.size(); ++f) {
            for (int i = 0; i < 3; ++i) {
                files[f]->Call(i, 1, tag + static_cast<long>(16 * f) + i);
            }
        }
        Drain();
        std::vector<uint64_t> expected;
        for (std::size_t i = 0; i < row.on.size(); ++i) {
            if (std::find(row.detached.begin(), row.detached.end(), i) == row.detached.end()) {
                expected.push_back(
                    static_cast<uint64_t>(tag + 16 * row.on[i].nFile + row.on[i].nFn));
            }
        }
        std::vector<uint64_t> args = Args(MOVRA_KIND_UPROBE);
        std::sort(args.begin(), args.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, args);

        // The rest comes off by its own requests.
        for (std::size_t i = 0; i < row.on.size(); ++i) {
            if (std::find(row.detached.begin(), row.detached.end(), i) == row.detached.end()) {
                EXPECT_TRUE(Send(row.on[i], false));
                EXPECT_EQ(UprobeOffLines(Key(row.on[i])), m_strOut);
            }
        }
        EXPECT_EQ(0, CountOwnLinks());
    }
}

struct FailureCase {
    const char* pszName;
    std::string strProg;
    std::string strPath;
    std::string strFailLine;  // "" when the guard refuses silently
};

TEST_F(Uprobe, FailuresPrintTheirLinesReturnFalseAndRegisterNothing)
{
    // A real offset, so that the refusals come from the program or the path and not from the
    // offset.
    const uint64_t ullOff = OffsetOf(kLib, "movra_target_a");
    const FailureCase cases[] = {
        {"missing target file", "on_uprobe", "/nonexistent/movra/libnone.so",
         "enable prog fail:on_uprobe\n"},
        {"empty target path", "on_uprobe", "", "enable prog fail:on_uprobe\n"},
        {"program of a kind no uprobe takes", "not_attachable", kLib,
         "enable prog fail:not_attachable\n"},
        {"missing program", "no_such_prog", kLib, "get prog by name fail:no_such_prog\n"},
        {"empty program name", "", kLib, ""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        for (bool bFirstForm : {true, false}) {
            SCOPED_TRACE(bFirstForm ? "first form" : "second form");
            const std::string strKey = bFirstForm ? UprobeKey(c.strProg, c.strPath)
                                                  : UprobeKey(c.strProg, c.strPath, ullOff);
            const bool bOn = bFirstForm ? V1(c.strProg, c.strPath, ullOff, false, -1, true)
                                        : V2(c.strProg, c.strPath, ullOff, false, -1, true);
            EXPECT_FALSE(bOn);
            // The usual lines for switching on come first and the failure line follows. The empty
            // program name is refused before anything is printed.
            EXPECT_EQ(c.strFailLine.empty() ? "" : UprobeOnLines(strKey, c.strProg) + c.strFailLine,
                      m_strOut);
            EXPECT_EQ("", m_strErr);
            EXPECT_EQ(0, CountOwnLinks());

            // Nothing was registered, so off finds nothing.
            const bool bOff = bFirstForm ? V1(c.strProg, c.strPath, ullOff, false, -1, false)
                                         : V2(c.strProg, c.strPath, ullOff, false, -1, false, true);
            // The empty name is refused for off as well and returns false; in the other cases off
            // returns true with just its key line.
            EXPECT_EQ(!c.strFailLine.empty(), bOff);
            EXPECT_EQ(c.strFailLine.empty() ? "" : NameLine(strKey), m_strOut);
        }
    }
}

// libbpf would see a name or a path only up to its NUL byte, while the key
// holds all of it: such a name names no program, and such a path would probe
// another file than the key says.  Printed text stops at the NUL, as %s does.
TEST_F(Uprobe, NulBytesInTheNameOrPathAttachNothing)
{
    const uint64_t ullOff = OffsetOf(kLib, "movra_target_a");
    // The lengths are given explicitly because a string built from the bare literal would end at
    // the NUL. The name starting with NUL prints as empty but has length 10, so unlike a truly
    // empty name it gets its lines printed.
    const FailureCase cases[] = {
        {"NUL in the program name", std::string("on_uprobe\0y", 11), kLib,
         "get prog by name fail:on_uprobe\n"},
        {"name starting with NUL", std::string("\0on_uprobe", 10), kLib,
         "get prog by name fail:\n"},
        {"NUL in the target path", "on_uprobe", kLib + std::string("\0.1", 3),
         "enable prog fail:on_uprobe\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        for (bool bFirstForm : {true, false}) {
            SCOPED_TRACE(bFirstForm ? "first form" : "second form");
            const std::string strKey = bFirstForm ? UprobeKey(c.strProg, c.strPath)
                                                  : UprobeKey(c.strProg, c.strPath, ullOff);
            // Going through c_str() cuts the text at the first NUL, so for the first case the
            // shown program is on_uprobe.
            const std::string strShownKey = strKey.c_str();
            const std::string strShownProg = c.strProg.c_str();
            // Tried twice: had the first failure registered the key, the second request would find
            // it and return true with only the key line, as a repeated on does.
            for (int nTry = 0; nTry < 2; ++nTry) {
                const bool bOn = bFirstForm ? V1(c.strProg, c.strPath, ullOff, false, -1, true)
                                            : V2(c.strProg, c.strPath, ullOff, false, -1, true);
                EXPECT_FALSE(bOn);
                EXPECT_EQ(UprobeOnLines(strShownKey, strShownProg) + c.strFailLine, m_strOut);
                EXPECT_EQ("", m_strErr);
                EXPECT_EQ(0, CountOwnLinks());
            }
            const bool bOff = bFirstForm ? V1(c.strProg, c.strPath, ullOff, false, -1, false)
                                         : V2(c.strProg, c.strPath, ullOff, false, -1, false, true);
            EXPECT_TRUE(bOff);
            EXPECT_EQ(NameLine(strShownKey), m_strOut);
        }
    }
}

// Once stopped, every link is gone from the kernel and the switches refuse
// silently.
TEST_F(Uprobe, StopWorkLeavesNoLink)
{
    const Target lib(kLib);
    // Three different kinds of entry, so that stopping has to clean up a first-form probe, a
    // return probe and one limited to a pid.
    ASSERT_TRUE(V1("on_uprobe", kLib, lib.ullOffset[0], false, -1, true));
    ASSERT_TRUE(V2("on_uretprobe", kLib, lib.ullOffset[1], true, -1, true));
    ASSERT_TRUE(V2("on_uprobe", kLib, lib.ullOffset[2], false, getpid(), true));
    EXPECT_EQ(3, CountOwnLinks());

    // The ids must be read before the stop, as afterwards there are no links left to list.
    const std::set<uint32_t> ids = OwnLinkIds();
    EXPECT_EQ(3u, ids.size());
    // StopWork does not go through Run(), so the test captures the output and waits for the links
    // itself.
    OutputCapture cap;
    m_pModule->StopWork();
    cap.Finish();
    EXPECT_EQ("on stop work.\n", cap.Out());
    EXPECT_EQ(0, CountOwnLinks());
    EXPECT_TRUE(AwaitLinksFreed(ids)) << "detached link(s) still in the kernel";

    // Neither on nor a wide off is accepted after the stop. This differs from an off that finds
    // nothing, which returns true and prints its key line.
    EXPECT_FALSE(V1("on_uprobe", kLib, lib.ullOffset[0], false, -1, true));
    EXPECT_FALSE(V2("on_uprobe", kLib, lib.ullOffset[0], false, -1, false, true));
    EXPECT_EQ("", m_strOut);
}

}  // namespace
