#include "event_sink.h"
#include "file_io.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "movraebpf.h"
#include "output_capture.h"
#include "temp_dir.h"
#include "working_module.h"

#include <bpf/btf.h>
#include <bpf/libbpf.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace movra_test;

namespace {

const char kNoEventMapLine[] = "ERROR: finding a map in obj file failed\n";

class StartStop : public WorkingModule {};

// Where the named section's contents start in the image; 0 without one.
size_t SectionData(std::string& strImage, const char* pszName)
{
    elf_version(EV_CURRENT);
    Elf* pElf = elf_memory(strImage.data(), strImage.size());
    size_t nNames = 0, nAt = 0;
    if (pElf != nullptr && elf_getshdrstrndx(pElf, &nNames) == 0) {
        Elf_Scn* pScn = nullptr;
        while (nAt == 0 && (pScn = elf_nextscn(pElf, pScn)) != nullptr) {
            GElf_Shdr shdr;
            const char* psz = gelf_getshdr(pScn, &shdr) != nullptr
                                  ? elf_strptr(pElf, nNames, shdr.sh_name)
                                  : nullptr;
            if (psz != nullptr && std::strcmp(psz, pszName) == 0) {
                nAt = shdr.sh_offset;
            }
        }
    }
    elf_end(pElf);
    return nAt;
}

std::string With(std::string strImage, size_t nOffset, uint32_t uValue)
{
    EXPECT_LE(nOffset + sizeof(uValue), strImage.size());
    std::memcpy(&strImage[nOffset], &uValue, sizeof(uValue));
    return strImage;
}

// Files that are not loadable objects, made fresh for the suite; the
// malformed ones are the good fixture with one field changed.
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
        std::string strObj = ReadFile(FixturePath("probes"));
        Write("truncated.o", strObj.substr(0, strObj.size() / 2));
        Write("elf_header_only.o", strObj.substr(0, 64));
        mkdir(Path("dir.o").c_str(), 0755);
        m_dir.Fifo("fifo.o");
        // Far larger than memory, and costing no disk: a hole.
        Write("hole.o", "");
        EXPECT_EQ(0, truncate(Path("hole.o").c_str(), 1ll << 40));

        // The event map's BTF type header, found through libbpf's copy of
        // the section, which starts where the section does.
        btf* pBtf = btf__parse_elf(FixturePath("probes").c_str(), nullptr);
        EXPECT_NE(nullptr, pBtf);
        if (pBtf == nullptr) {
            return;
        }
        uint32_t uRawSize = 0;
        const char* pRaw = static_cast<const char*>(btf__raw_data(pBtf, &uRawSize));
        const uint32_t uLast = btf__type_cnt(pBtf) - 1;
        const int nMap = btf__find_by_name_kind(pBtf, "perf_event_array_map", BTF_KIND_VAR);
        EXPECT_GT(nMap, 0);
        const char* pMap = reinterpret_cast<const char*>(btf__type_by_id(pBtf, nMap));
        const size_t nMapAt = SectionData(strObj, ".BTF") + static_cast<size_t>(pMap - pRaw);
        EXPECT_TRUE(nMapAt + sizeof(btf_type) <= strObj.size() &&
                    std::memcmp(strObj.data() + nMapAt, pMap, sizeof(btf_type)) == 0);
        btf__free(pBtf);
        const std::string strMap = "malformed BTF: type " + std::to_string(nMap);
        m_strTypePastLast = strMap + " refers to type " + std::to_string(uLast + 1) +
                            ", past the last one (" + std::to_string(uLast) + ")";
        m_strNamePastStrings = strMap + " has a name outside the string section";
        Write("btf_type.o", With(strObj, nMapAt + offsetof(btf_type, type), uLast + 1));
        Write("btf_name.o", With(strObj, nMapAt + offsetof(btf_type, name_off), 0x7fffffff));
        const size_t nSymbol1 = SectionData(strObj, ".symtab") + sizeof(Elf64_Sym);
        EXPECT_GT(nSymbol1, sizeof(Elf64_Sym));
        Write("symbol_section.o", With(strObj, nSymbol1 + offsetof(Elf64_Sym, st_shndx), 0x7000));
    }
    std::string Path(const std::string& strName) const { return m_dir.Path(strName); }
    // What the check says of btf_type.o and btf_name.o.
    const char* TypePastLast() const { return m_strTypePastLast.c_str(); }
    const char* NamePastStrings() const { return m_strNamePastStrings.c_str(); }

private:
    void Write(const std::string& strName, const std::string& strData)
    {
        WriteFile(Path(strName), strData);
    }
    TempDir m_dir{"movra-bad"};
    std::string m_strTypePastLast;
    std::string m_strNamePastStrings;
};

struct RefusalCase {
    const char* pszName;
    std::string strPath;  // fixture name, or a bad file's name with a '/' prefix
    bool bNullSample;
    bool bNullLost;
    int nPages;
    const char* pszErr;  // expected stderr, libbpf's own lines aside
    int nErrno;          // for a file refused before libbpf opens it: errno, and nothing printed
    // Refused before libbpf is called at all: not even libbpf says a word.
    bool bBeforeLibbpf = false;
};

std::string ResolvePath(const BadFiles& bad, const std::string& strPath)
{
    if (strPath == "missing") {
        return "/nonexistent/movra/none.bpf.o";
    }
    if (strPath == "good path, NUL, more") {
        return FixturePath("probes") + std::string("\0.x", 3);
    }
    return strPath[0] == '/' ? bad.Path(strPath.substr(1)) : FixturePath(strPath);
}

TEST_F(StartStop, RefusalsLeaveTheInstanceIdleAndTheKernelClean)
{
    const BadFiles bad;
    const RefusalCase cases[] = {
        {"null sample callback", "probes", true, false, 8, "", 0, true},
        {"null lost callback", "probes", false, true, 8, "", 0, true},
        {"zero pages", "probes", false, false, 0, "", 0, true},
        {"negative pages", "probes", false, false, -1, "", 0, true},
        {"pages not a power of two", "probes", false, false, 3, "", 0},
        {"no event map", "no_event_map", false, false, 8, kNoEventMapLine, 0},
        {"event map of the wrong type", "wrong_map_type", false, false, 8, "", 0},
        // The Probes face reads a ring buffer; this face only the perf event array by its name.
        {"a ring buffer, no perf_event_array_map", "wild_ring", false, false, 8, kNoEventMapLine,
         0},
        {"a perf event array by another name", "wild_perf", false, false, 8, kNoEventMapLine, 0},
        {"neither a perf event array nor a ring buffer", "no_record_maps", false, false, 8,
         kNoEventMapLine, 0},
        {"program the verifier rejects", "verifier_reject", false, false, 8, "", 0},
        {"missing path", "missing", false, false, 8, "", ENOENT},
        // libbpf would load the good object the path names up to the NUL.
        {"path with a NUL byte", "good path, NUL, more", false, false, 8, "", EINVAL},
        {"empty file", "/empty.o", false, false, 8, "", ENOEXEC},
        {"random bytes", "/random.o", false, false, 8, "", ENOEXEC},
        {"truncated object", "/truncated.o", false, false, 8, "", ENOEXEC},
        {"ELF header only", "/elf_header_only.o", false, false, 8, "", ENOEXEC},
        {"directory", "/dir.o", false, false, 8, "", EINVAL},
        // Refused at once: libbpf would wait in open() for a writer.
        {"FIFO", "/fifo.o", false, false, 8, "", EINVAL},
        // Looked at from its first bytes, not read into memory first.
        {"1 TiB of zeros", "/hole.o", false, false, 8, "", ENOEXEC},
        {"BTF type past the last", "/btf_type.o", false, false, 8, "", ENOEXEC},
        {"BTF name past the strings", "/btf_name.o", false, false, 8, "", ENOEXEC},
        {"symbol in a section that does not exist", "/symbol_section.o", false, false, 8, "",
         ENOEXEC},
        // The callbacks and pages are looked at first, and say nothing.
        {"malformed BTF and a null callback", "/btf_type.o", true, false, 8, "", 0, true},
        {"malformed BTF and no pages", "/btf_type.o", false, false, 0, "", 0, true},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strPath = ResolvePath(bad, c.strPath);
        LeakOracle oracle;
        OutputCapture cap;
        errno = 0;
        bool bStarted = m_pModule->StartWork(strPath, c.bNullSample ? nullptr : OnSample,
                                             c.bNullLost ? nullptr : OnLost, c.nPages);
        const int nErrno = errno;
        cap.Finish();
        EXPECT_FALSE(bStarted);
        EXPECT_FALSE(m_pModule->IsWork());
        EXPECT_EQ(-1, m_pModule->EbpfEventPoll(0));
        EXPECT_EQ("", cap.Out());
        if (c.bBeforeLibbpf) {
            EXPECT_EQ("", cap.Err());
        } else if (c.nErrno != 0) {
            EXPECT_EQ(c.nErrno, nErrno) << std::strerror(nErrno);
            EXPECT_EQ("", cap.Err());
        } else {
            EXPECT_EQ(c.pszErr, cap.ErrWithoutLibbpf());
        }
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
    // A refused start leaves the instance usable.
    OutputCapture cap;
    EXPECT_TRUE(m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, 8));
}

// What reached the printer the test gave libbpf.
std::vector<std::pair<libbpf_print_level, std::string>> g_printed;

int KeepPrinted(libbpf_print_level level, const char* pszFormat, va_list args)
{
    char sz[1024];
    std::vsnprintf(sz, sizeof(sz), pszFormat, args);
    g_printed.emplace_back(level, sz);
    return 0;
}

// libbpf's printer is the host's: a refused object leaves it as it was and
// sends nothing through it of the library's own.
TEST_F(StartStop, RefusedObjectLeavesTheHostsPrinterAlone)
{
    const BadFiles bad;
    g_printed.clear();
    OutputCapture cap;
    const libbpf_print_fn_t pfnDefault = libbpf_set_print(KeepPrinted);
    for (const char* pszBad : {"btf_type.o", "fifo.o", "missing.o"}) {
        SCOPED_TRACE(pszBad);
        EXPECT_FALSE(m_pModule->StartWork(bad.Path(pszBad), OnSample, OnLost, 8));
    }
    const libbpf_print_fn_t pfnKept = libbpf_set_print(pfnDefault);
    cap.Finish();
    EXPECT_FALSE(m_pModule->IsWork());
    EXPECT_EQ(&KeepPrinted, pfnKept);
    for (const auto& printed : g_printed) {
        ADD_FAILURE() << "printed at level " << printed.first << ": " << printed.second;
    }
    EXPECT_EQ("", cap.Out());
    EXPECT_EQ("", cap.Err());
}

// Two printers of a host thread's own, which it swaps in turn: each swap
// must hand back the other, or someone else set the printer meanwhile.
std::atomic<long> g_nHostPrinted{0};
int HostPrinterA(libbpf_print_level, const char*, va_list)
{
    ++g_nHostPrinted;
    return 0;
}
int HostPrinterB(libbpf_print_level, const char*, va_list)
{
    ++g_nHostPrinted;
    return 0;
}

TEST_F(StartStop, HostThreadKeepsItsOwnPrinterThroughStartsAndStops)
{
    const BadFiles bad;
    const libbpf_print_fn_t pfnDefault = libbpf_set_print(HostPrinterA);
    std::atomic<bool> bDone{false};
    std::atomic<long> nForeign{0}, nSwaps{0};
    std::thread host([&] {
        bool bA = true;
        while (!bDone.load()) {
            const libbpf_print_fn_t pfnWas = libbpf_set_print(bA ? HostPrinterB : HostPrinterA);
            if (pfnWas != (bA ? HostPrinterA : HostPrinterB)) {
                ++nForeign;
            }
            bA = !bA;
            ++nSwaps;
        }
    });
    {
        OutputCapture quiet;
        for (int i = 0; i < 200; ++i) {
            // Refused in the check: malformed BTF, a missing file.
            EXPECT_FALSE(m_pModule->StartWork(bad.Path("btf_type.o"), OnSample, OnLost, 8));
            EXPECT_FALSE(m_pModule->StartWork(bad.Path("missing.o"), OnSample, OnLost, 8));
            EXPECT_TRUE(m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, 8));
            m_pModule->StopWork();
        }
    }
    bDone = true;
    host.join();
    libbpf_set_print(pfnDefault);
    EXPECT_GT(nSwaps.load(), 0);
    EXPECT_EQ(0, nForeign.load()) << "of " << nSwaps.load() << " swaps";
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

// A locked-memory request as the kernel got it, and its answer.
struct MemlockRequest {
    rlim_t cur;
    rlim_t max;
    int64_t llResult = 0;  // 0, or -errno
};

// What a traced child did: its locked-memory requests before and after it
// called getpgid(kMark), and what it wrote to the pipe.
struct TracedRun {
    std::vector<MemlockRequest> before, after;
    std::string strReport;
    std::string strTraceError;
};

constexpr long kMark = 0x6d656d6cL;

// Runs fn in a child traced at every system call, so that the requests show
// whether or not the kernel grants them: without CAP_SYS_RESOURCE and with a
// finite hard limit, the limit afterwards tells nothing.  fn writes its
// findings to the descriptor it is given.
template <class Fn>
TracedRun TraceMemlockRequests(Fn fn)
{
    TracedRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        run.strTraceError = "pipe failed";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        fn(pipeFds[1]);
        _exit(0);
    }
    close(pipeFds[1]);
    int nStatus = 0;
    if (pid < 0 || waitpid(pid, &nStatus, 0) != pid || !WIFSTOPPED(nStatus) ||
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        run.strTraceError = std::string("cannot trace the child: ") + std::strerror(errno);
    }
    bool bMarked = false;
    MemlockRequest* pPending = nullptr;
    int nSignal = 0;
    while (run.strTraceError.empty() && ptrace(PTRACE_SYSCALL, pid, nullptr, nSignal) == 0 &&
           waitpid(pid, &nStatus, 0) == pid && WIFSTOPPED(nStatus)) {
        nSignal = 0;
        if (WSTOPSIG(nStatus) != (SIGTRAP | 0x80)) {
            nSignal = WSTOPSIG(nStatus) == SIGSTOP ? 0 : WSTOPSIG(nStatus);
            continue;
        }
        __ptrace_syscall_info info = {};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof(info), &info) <= 0) {
            continue;
        }
        if (info.op == PTRACE_SYSCALL_INFO_EXIT && pPending != nullptr) {
            pPending->llResult = info.exit.rval;
            pPending = nullptr;
        }
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) {
            continue;
        }
        const uint64_t* args = info.entry.args;
        if (info.entry.nr == SYS_getpgid && static_cast<long>(args[0]) == kMark) {
            bMarked = true;
        }
        // libc's setrlimit is prlimit64(0, resource, new, old).
        uint64_t ullLimit = 0;
        if (info.entry.nr == SYS_prlimit64 && args[1] == RLIMIT_MEMLOCK && args[2] != 0) {
            ullLimit = args[2];
        } else if (info.entry.nr == SYS_setrlimit && args[0] == RLIMIT_MEMLOCK) {
            ullLimit = args[1];
        }
        if (ullLimit == 0) {
            continue;
        }
        struct rlimit lim = {};
        const iovec local = {&lim, sizeof(lim)};
        const iovec remote = {reinterpret_cast<void*>(ullLimit), sizeof(lim)};
        if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof(lim))) {
            run.strTraceError = "cannot read the requested limit";
            break;
        }
        std::vector<MemlockRequest>& v = bMarked ? run.after : run.before;
        v.push_back({lim.rlim_cur, lim.rlim_max});
        pPending = &v.back();
    }
    if (run.strTraceError.empty() && !(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)) {
        run.strTraceError = "the child did not exit cleanly";
    }
    kill(pid, SIGKILL);
    waitpid(pid, &nStatus, 0);
    char sz[256];
    for (ssize_t n; (n = read(pipeFds[0], sz, sizeof(sz))) > 0;) {
        run.strReport.append(sz, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    return run;
}

// Refused for a null callback, a start still asks the kernel for unlimited
// locked memory, soft and hard, and what the kernel granted holds after;
// whether granted or not, a good start goes on.
TEST_F(StartStop, LockedMemoryLimitIsRequestedEvenForARefusedStart)
{
    struct rlimit orig;
    ASSERT_EQ(0, getrlimit(RLIMIT_MEMLOCK, &orig));
    const rlim_t kLow = 64 * 1024;
    const TracedRun run = TraceMemlockRequests([&](int nReport) {
        OutputCapture quiet;
        // Lowering the soft limit needs no privilege, so a granted request shows.
        struct rlimit low = {kLow, orig.rlim_max};
        const bool bLowered = setrlimit(RLIMIT_MEMLOCK, &low) == 0;
        const bool bRefused = !m_pModule->StartWork(FixturePath("probes"), nullptr, OnLost, 8);
        struct rlimit after = {};
        getrlimit(RLIMIT_MEMLOCK, &after);
        syscall(SYS_getpgid, kMark);
        const bool bGood = m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, 8);
        m_pModule->StopWork();
        const std::string strReport =
            std::string(bLowered ? "lowered" : "not lowered") +
            (bRefused ? ", refused" : ", started") + ", soft " +
            (after.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(after.rlim_cur)) +
            (bGood ? ", then started" : ", then refused");
        const ssize_t nWritten = write(nReport, strReport.data(), strReport.size());
        static_cast<void>(nWritten);
    });
    ASSERT_EQ("", run.strTraceError);
    // The test's own lowering comes first.
    ASSERT_FALSE(run.before.empty());
    EXPECT_EQ(kLow, run.before.front().cur);
    ASSERT_EQ(2u, run.before.size());
    const MemlockRequest& asked = run.before[1];
    EXPECT_EQ(RLIM_INFINITY, asked.cur);
    EXPECT_EQ(RLIM_INFINITY, asked.max);
    const std::string strSoft = asked.llResult == 0 ? "unlimited" : std::to_string(kLow);
    EXPECT_EQ("lowered, refused, soft " + strSoft + ", then started", run.strReport);
    ASSERT_FALSE(run.after.empty());
    EXPECT_EQ(RLIM_INFINITY, run.after.front().cur);
    EXPECT_EQ(RLIM_INFINITY, run.after.front().max);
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
