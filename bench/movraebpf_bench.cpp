// movraebpf_bench: the library against raw libbpf on the same BPF object, in
// one process.  Rounds alternate library, raw, library, raw... so that drift
// of the machine hits both sides alike; each figure reports the median of
// each side and the median of the per-round ratios (library / raw).
//
// The library's progress lines go to /dev/null (they are part of its cost);
// the table goes to the original standard output.
#include "bench_event.h"
#include "movraebpf.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <gelf.h>
#include <getopt.h>
#include <libelf.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Callers subtract two readings, so only the growth of this counter matters, not its starting
// value.
extern "C" unsigned long movra_bench_alloc_count(void);
// Called directly by UprobeHitCost(), which also looks up the same name in MOVRA_BENCH_TARGET_LIB
// to find where to put the probe.
extern "C" long movra_bench_fn_0(long x);

namespace {

using Clock = std::chrono::steady_clock;

const char kTracepointProg[] = "on_getppid";
const char kUprobeProg[] = "on_bench_uprobe";
const char kEventMap[] = "perf_event_array_map";
const char kFilterMap[] = "bench_filter";
const uint32_t kNobody = ~0u;  // a filter value no process matches

// Defaults for a full run. main() overwrites them from the command line, and --quick then shrinks
// them, leaving alone the rounds, seconds and uprobe counts that were given explicitly.
struct Options {
    int nRounds = 15;
    int nUprobeRounds = 7;  // each costs ~2 x N detaches of ~100 ms
    double dSeconds = 0.3;
    // Must stay within 1..MOVRA_BENCH_FUNCS, because Run() resolves movra_bench_fn_0 up to
    // movra_bench_fn_(N-1) by name and dies on a missing one.
    int nUprobes = 20;
    int nDrainBurst = 20000;  // records per fill; the drain buffer holds ~131k
    int nDrainCycles = 4;     // fills per round and side
    int nStartCycles = 40;    // start+stop cycles per round and side
    int nHits = 100000;        // calls for the per-hit uprobe cost
    bool bQuick = false;
    bool bVerbose = false;  // every round's figures on stderr
    std::string strOnly;    // comma-separated figure names; empty: all
};

FILE* g_pOut = stdout;  // the table; stdout itself is /dev/null
Options g_opt;
// Set once in main() before any side starts. It is both the value written to the filter map and
// the value OnSample() compares with, so the two agree.
uint32_t g_uTgid;
// -1 means no pinning. PickCpus() leaves the producer at -1 when only one CPU is allowed.
int g_nProducerCpu = -1;
int g_nConsumerCpu = -1;

// Both sides share the callbacks, so they do the same work per record.
std::atomic<uint64_t> g_ullRecords{0};
// Never reset, unlike g_ullRecords, so a reader has to compare two values, as DrainRound() does.
std::atomic<uint64_t> g_ullLost{0};

// Counts a record only if it is large enough to hold the event and carries this process's id. The
// size test comes first because tgid may be read only once the record is known to be long enough.
void OnSample(void*, int, void* pData, __u32 uSize)
{
    if (uSize >= sizeof(movra_bench_event) &&
        static_cast<const movra_bench_event*>(pData)->tgid == g_uTgid) {
        // Relaxed order is enough: the counter stands alone and publishes no other data.
        g_ullRecords.fetch_add(1, std::memory_order_relaxed);
    }
}

void OnLost(void*, int, __u64 ullCount)
{
    g_ullLost.fetch_add(ullCount, std::memory_order_relaxed);
}

// Ends the process through std::exit, so objects on the callers' stacks are not destroyed and
// callers need no cleanup path. In a memory child the exit status 1 makes the parent's MemoryOf()
// fail too.
[[noreturn]] void Die(const char* pszFmt, ...)
{
    va_list ap;
    va_start(ap, pszFmt);
    std::fputs("movraebpf_bench: ", stderr);
    std::vfprintf(stderr, pszFmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::exit(1);
}

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Takes a copy because sorting would otherwise disturb the caller's round order. For {4, 1, 3, 2}
// the sorted middle pair is 2 and 3, giving 2.5; an empty vector gives 0.
double Median(std::vector<double> v)
{
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Pid 0 in sched_setaffinity means the calling thread only, so each thread has to pin itself.
// Threads and processes created later inherit the mask.
void PinTo(int nCpu)
{
    if (nCpu < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(nCpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

// Goes through syscall() so that each iteration really enters the kernel, where the tracepoint
// program is triggered.
void FireGetppid(int n)
{
    for (int i = 0; i < n; ++i) {
        syscall(SYS_getppid);
    }
}

// File offset of a function symbol: its address in the PT_LOAD segment that
// holds it, mapped back to that segment's place in the file.
uint64_t SymbolFileOffset(const std::string& strFile, const std::string& strSym)
{
    // libelf requires this version handshake before any other call on it.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        Die("libelf: %s", elf_errmsg(-1));
    }
    int fd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Die("cannot open %s", strFile.c_str());
    }
    Elf* pElf = elf_begin(fd, ELF_C_READ, nullptr);
    if (pElf == nullptr) {
        Die("%s: %s", strFile.c_str(), elf_errmsg(-1));
    }
    uint64_t ullAddr = 0;
    bool bFound = false;
    // Walks both the full and the dynamic symbol table, so a stripped shared library still
    // resolves through its dynamic symbols. Sections with a zero entry size are skipped because
    // the size is a divisor below.
    for (Elf_Scn* pScn = nullptr; !bFound && (pScn = elf_nextscn(pElf, pScn)) != nullptr;) {
        GElf_Shdr shdr;
        if (gelf_getshdr(pScn, &shdr) == nullptr ||
            (shdr.sh_type != SHT_SYMTAB && shdr.sh_type != SHT_DYNSYM) || shdr.sh_entsize == 0) {
            continue;
        }
        Elf_Data* pData = elf_getdata(pScn, nullptr);
        const size_t nSyms = shdr.sh_size / shdr.sh_entsize;
        for (size_t i = 0; pData != nullptr && i < nSyms; ++i) {
            GElf_Sym sym;
            // A zero value marks a function that is only imported here and has no code in this
            // file.
            if (gelf_getsym(pData, static_cast<int>(i), &sym) == nullptr ||
                GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0) {
                continue;
            }
            // For a symbol table section, sh_link is the index of the string table that holds its
            // names.
            const char* pszName = elf_strptr(pElf, shdr.sh_link, sym.st_name);
            if (pszName != nullptr && strSym == pszName) {
                ullAddr = sym.st_value;
                bFound = true;
                break;
            }
        }
    }
    uint64_t ullOffset = 0;
    bool bMapped = false;
    size_t nPhdrs = 0;
    if (bFound && elf_getphdrnum(pElf, &nPhdrs) == 0) {
        for (size_t i = 0; i < nPhdrs; ++i) {
            GElf_Phdr phdr;
            if (gelf_getphdr(pElf, static_cast<int>(i), &phdr) != nullptr &&
                phdr.p_type == PT_LOAD && ullAddr >= phdr.p_vaddr &&
                ullAddr < phdr.p_vaddr + phdr.p_memsz) {
                // Uprobes are placed by file offset, not by virtual address. For example, address
                // 0x2140 in a segment with p_vaddr 0x2000 and p_offset 0x1000 becomes 0x140 +
                // 0x1000 = 0x1140.
                ullOffset = ullAddr - phdr.p_vaddr + phdr.p_offset;
                bMapped = true;
                break;
            }
        }
    }
    elf_end(pElf);
    close(fd);
    // Covers both failures: a name that was never found leaves bFound false, which skips the
    // segment search and so leaves bMapped false too.
    if (!bMapped) {
        Die("%s: no loadable function %s", strFile.c_str(), strSym.c_str());
    }
    return ullOffset;
}

// ---------------------------------------------------------------------------
// The two sides.  Templates, not virtual calls, so the raw side pays nothing
// the library does not.

class LibSide {
public:
    static const char* Name() { return "library"; }

    // Leaves the filter set to this process, so records flow as soon as a program is attached.
    // Callers that run two sides together must switch both off first. The filter write follows
    // StartWork because it needs the loaded object's map.
    void Start(int nPages)
    {
        m_pModule = EbpfGetModuleBase();
        if (!m_pModule->StartWork(MOVRA_BENCH_OBJECT, OnSample, OnLost, nPages)) {
            Die("StartWork failed on %s", MOVRA_BENCH_OBJECT);
        }
        SetActive(true);
    }
    // Turns record writing on or off through the one filter entry at key 0 while the programs stay
    // attached. This lets two attached sides take turns without paying for a detach and attach in
    // every round.
    void SetActive(bool bActive)
    {
        const uint32_t uKey = 0;
        const uint32_t uTgid = bActive ? g_uTgid : kNobody;
        if (!m_pModule->UpdateMapValue(kFilterMap, &uKey, &uTgid, BPF_ANY)) {
            Die("UpdateMapValue(%s) failed", kFilterMap);
        }
    }
    void Stop() { m_pModule->StopWork(); }
    void AttachTracepoint()
    {
        if (!m_pModule->SetEventEnableByName(kTracepointProg, true)) {
            Die("SetEventEnableByName(%s) failed", kTracepointProg);
        }
    }
    void DetachTracepoint() { m_pModule->SetEventEnableByName(kTracepointProg, false); }
    int Poll(int nTimeoutMs) { return m_pModule->EbpfEventPoll(nTimeoutMs); }

    void AttachUprobe(const char* pszTarget, uint64_t ullOffset)
    {
        if (!m_pModule->SetUprobeEventV2(kUprobeProg, pszTarget, ullOffset, false, -1, true,
                                         false)) {
            Die("SetUprobeEventV2 on %s+0x%llx failed", pszTarget,
                static_cast<unsigned long long>(ullOffset));
        }
    }
    // One wide off request: no probe sits at offset 0, so every offset goes.
    void DetachUprobes(const char* pszTarget)
    {
        m_pModule->SetUprobeEventV2(kUprobeProg, pszTarget, 0, false, -1, false, true);
    }

    // Only what the raw side's StartStop() does: no filter write.
    void StartStop(int nPages)
    {
        m_pModule = EbpfGetModuleBase();
        if (!m_pModule->StartWork(MOVRA_BENCH_OBJECT, OnSample, OnLost, nPages)) {
            Die("StartWork failed on %s", MOVRA_BENCH_OBJECT);
        }
        m_pModule->StopWork();
    }

private:
    // Set by Start() and StartStop(); the other methods use it unchecked, so one of those has to
    // run first.
    IEbpfInterfaceBase* m_pModule = nullptr;
};

class RawSide {
public:
    static const char* Name() { return "raw libbpf"; }

    // Opens and loads the object, then resolves the programs and the filter map once, so that
    // later attach calls and filter writes do no lookups by name. SetActive() comes last because
    // it needs m_pFilter.
    void Start(int nPages)
    {
        if (!Open(nPages)) {
            Die("raw open/load/perf_buffer__new failed on %s", MOVRA_BENCH_OBJECT);
        }
        m_pTpProg = bpf_object__find_program_by_name(m_pObj, kTracepointProg);
        m_pUprobeProg = bpf_object__find_program_by_name(m_pObj, kUprobeProg);
        if (m_pTpProg == nullptr || m_pUprobeProg == nullptr) {
            Die("programs missing in %s", MOVRA_BENCH_OBJECT);
        }
        m_pFilter = bpf_object__find_map_by_name(m_pObj, kFilterMap);
        if (m_pFilter == nullptr) {
            Die("map %s missing in %s", kFilterMap, MOVRA_BENCH_OBJECT);
        }
        SetActive(true);
    }
    void SetActive(bool bActive)
    {
        const uint32_t uKey = 0;
        const uint32_t uTgid = bActive ? g_uTgid : kNobody;
        if (bpf_map_update_elem(bpf_map__fd(m_pFilter), &uKey, &uTgid, BPF_ANY) != 0) {
            Die("cannot write %s", kFilterMap);
        }
    }
    // The tracepoint link is optional here: the uprobe figure never attaches one, and
    // DetachTracepoint() has already cleared the pointer elsewhere. Uprobe links are not touched,
    // so DetachUprobes() must run before this.
    void Stop()
    {
        if (m_pTpLink != nullptr) {
            bpf_link__destroy(m_pTpLink);
            m_pTpLink = nullptr;
        }
        Close();
    }
    void AttachTracepoint()
    {
        m_pTpLink = bpf_program__attach(m_pTpProg);
        if (m_pTpLink == nullptr) {
            Die("bpf_program__attach(%s) failed", kTracepointProg);
        }
    }
    void DetachTracepoint()
    {
        // Destroying the link is what detaches the program; clearing the pointer keeps Stop() from
        // destroying it a second time.
        bpf_link__destroy(m_pTpLink);
        m_pTpLink = nullptr;
    }
    int Poll(int nTimeoutMs) { return perf_buffer__poll(m_pBuf, nTimeoutMs); }

    void AttachUprobe(const char* pszTarget, uint64_t ullOffset)
    {
        // The arguments false and -1 ask for a probe on function entry, in any process that maps
        // the file.
        bpf_link* pLink = bpf_program__attach_uprobe(m_pUprobeProg, false, -1, pszTarget,
                                                     static_cast<size_t>(ullOffset));
        if (pLink == nullptr) {
            Die("bpf_program__attach_uprobe on %s+0x%llx failed", pszTarget,
                static_cast<unsigned long long>(ullOffset));
        }
        // Each link is kept because destroying it is the way to remove its probe later.
        m_vecLinks.push_back(pLink);
    }
    // The path is not needed, since each stored link already identifies its own probe. The
    // parameter exists to match the library side, so templates can call either.
    void DetachUprobes(const char*)
    {
        for (bpf_link* pLink : m_vecLinks) {
            bpf_link__destroy(pLink);
        }
        m_vecLinks.clear();
    }

    void StartStop(int nPages)
    {
        if (!Open(nPages)) {
            Die("raw open/load/perf_buffer__new failed on %s", MOVRA_BENCH_OBJECT);
        }
        Close();
    }

private:
    // The steps depend on each other: map descriptors exist only after the load, and the perf
    // buffer needs the event map's descriptor. On false the members may be partly set; both
    // callers end the process in that case.
    bool Open(int nPages)
    {
        m_pObj = bpf_object__open_file(MOVRA_BENCH_OBJECT, nullptr);
        if (m_pObj == nullptr || bpf_object__load(m_pObj) != 0) {
            return false;
        }
        int nFd = bpf_object__find_map_fd_by_name(m_pObj, kEventMap);
        if (nFd < 0) {
            return false;
        }
        m_pBuf = perf_buffer__new(nFd, static_cast<size_t>(nPages), OnSample, OnLost, nullptr,
                                  nullptr);
        return m_pBuf != nullptr;
    }
    // The buffer goes before the object, because freeing it still uses the descriptor of the event
    // map, which closing the object would close.
    void Close()
    {
        perf_buffer__free(m_pBuf);
        m_pBuf = nullptr;
        bpf_object__close(m_pObj);
        m_pObj = nullptr;
    }

    bpf_object* m_pObj = nullptr;
    perf_buffer* m_pBuf = nullptr;
    // The program and map pointers are borrowed from m_pObj. They are valid only until Close() and
    // are not freed on their own.
    bpf_program* m_pTpProg = nullptr;
    bpf_program* m_pUprobeProg = nullptr;
    bpf_map* m_pFilter = nullptr;
    bpf_link* m_pTpLink = nullptr;
    std::vector<bpf_link*> m_vecLinks;
};

// ---------------------------------------------------------------------------
// Figures.  Each measurement returns one value for one side and one round.

const int kDeliveryPages = 64;
// Pages per CPU, which libbpf requires to be a power of two. With 4 KiB pages this is 4 MiB per
// CPU, and the ~131k records mentioned in Options correspond to 32 bytes each: 4194304 / 32 =
// 131072. A larger --drain-style burst has to stay below that, as nothing reads during the fill.
const int kDrainPages = 1024;

// Records per second received while a producer thread fires the tracepoint
// as fast as it can.  Both sides stay attached for the whole figure; only
// the active one writes records, so rounds can be short and many.
template <class Side>
double Delivery(Side& side)
{
    // The producer is started in phase 0 and spins, so creating and pinning the thread stays
    // outside the timed window.
    std::atomic<int> nPhase{0};  // 0 wait, 1 fire, 2 done
    std::thread producer([&] {
        // A new thread inherits the consumer's CPU from Run(), so it has to move itself; otherwise
        // both would compete for one CPU.
        PinTo(g_nProducerCpu);
        while (nPhase.load(std::memory_order_acquire) == 0) {
        }
        while (nPhase.load(std::memory_order_relaxed) == 1) {
            syscall(SYS_getppid);
        }
    });
    side.SetActive(true);
    // Reset while the producer still waits in phase 0, so records from the other side's turn are
    // not counted here.
    g_ullRecords = 0;
    const auto t0 = Clock::now();
    const auto tEnd = t0 + std::chrono::duration<double>(g_opt.dSeconds);
    nPhase.store(1, std::memory_order_release);
    auto t1 = t0;
    // t1 keeps the time of the check that ended the loop, and the rate is divided by that real
    // time. If the last poll returns at 0.304 s for a 0.3 s window, the divisor is 0.304.
    while ((t1 = Clock::now()) < tEnd) {
        side.Poll(100);
    }
    // Read before the producer is stopped and the leftovers are drained, so those late records do
    // not inflate the rate.
    const uint64_t ullGot = g_ullRecords.load();
    nPhase.store(2);
    producer.join();
    // Switched off only after the join, then the buffers are emptied, so this side's next round
    // starts without a backlog and the other side's turn does not write here.
    side.SetActive(false);
    while (side.Poll(0) > 0) {
    }
    return static_cast<double>(ullGot) / Seconds(t0, t1);
}

// DrainOnce() and IdlePolls() add to the counters, so an instance must start zeroed, as Run() does
// with {}. dRate is different: DrainRound() sets it once, from the median of the cycles.
struct DrainResult {
    double dRate;            // records per second
    unsigned long ulAllocs;  // during the drains
    uint64_t ullRecords;
    unsigned long ulIdleAllocs;  // during idle polls
    int nIdlePolls;
};

// A burst from this (pinned) thread fills one CPU's buffer; then it is
// drained with non-blocking polls.
template <class Side>
double DrainOnce(Side& side, DrainResult& res)
{
    side.SetActive(true);
    g_ullRecords = 0;
    FireGetppid(g_opt.nDrainBurst);
    // The filter is closed before the clock starts, so the drain works on a fixed backlog and the
    // timing contains no record production.
    side.SetActive(false);
    // The allocation counter is read outside the timed section on both ends, which keeps its own
    // cost out of the rate.
    const unsigned long ulA0 = movra_bench_alloc_count();
    const auto t0 = Clock::now();
    while (g_ullRecords.load(std::memory_order_relaxed) <
           static_cast<uint64_t>(g_opt.nDrainBurst)) {
        // An empty non-blocking poll is followed by one wait of up to 100 ms before giving up.
        // With 20000 records fired and 19990 delivered, the loop would otherwise never reach its
        // target; instead it ends here, and the wait counts towards the measured time.
        if (side.Poll(0) <= 0 && side.Poll(100) <= 0) {
            break;  // records lost: reported by the caller
        }
    }
    const auto t1 = Clock::now();
    res.ulAllocs += movra_bench_alloc_count() - ulA0;
    res.ullRecords += g_ullRecords.load();
    return static_cast<double>(g_ullRecords.load()) / Seconds(t0, t1);
}

// Runs after the last DrainOnce(), which left the filter off and the buffers read, so this counts
// what a poll allocates when there is nothing to deliver.
template <class Side>
void IdlePolls(Side& side, DrainResult& res)
{
    const int nPolls = 1000;
    const unsigned long ulA0 = movra_bench_alloc_count();
    for (int i = 0; i < nPolls; ++i) {
        side.Poll(0);
    }
    res.ulIdleAllocs += movra_bench_alloc_count() - ulA0;
    res.nIdlePolls += nPolls;
}

// One round: fresh buffers for both sides, then fills and drains
// alternating library, raw.  A drain takes well under a millisecond, so a
// round reports the median of its cycles: a timer tick landing in one cycle
// would otherwise weigh as much as the code under test.
void DrainRound(DrainResult& lib, DrainResult& raw)
{
    LibSide libSide;
    RawSide rawSide;
    libSide.Start(kDrainPages);
    rawSide.Start(kDrainPages);
    // Start() leaves each side active. Both are switched off before the tracepoint is attached,
    // otherwise a burst meant for one side would also fill the other's buffer.
    libSide.SetActive(false);
    rawSide.SetActive(false);
    libSide.AttachTracepoint();
    rawSide.AttachTracepoint();
    const uint64_t ullLostBefore = g_ullLost.load();
    std::vector<double> vecLib;
    std::vector<double> vecRaw;
    for (int c = 0; c < g_opt.nDrainCycles; ++c) {
        vecLib.push_back(DrainOnce(libSide, lib));
        vecRaw.push_back(DrainOnce(rawSide, raw));
    }
    IdlePolls(libSide, lib);
    IdlePolls(rawSide, raw);
    // Both sides share OnLost() and its counter, so a loss is reported for the round and not for a
    // particular side.
    if (g_ullLost.load() != ullLostBefore) {
        std::fprintf(stderr, "movraebpf_bench: records lost during the drain\n");
    }
    libSide.DetachTracepoint();
    rawSide.DetachTracepoint();
    libSide.Stop();
    rawSide.Stop();
    lib.dRate = Median(vecLib);
    raw.dRate = Median(vecRaw);
}

struct UprobeResult {
    double dAttach;  // seconds per uprobe
    double dDetach;
    double dTotal;
};

// Only attaching and detaching are timed; loading the object before t0 and stopping after t2 are
// left out.
template <class Side>
UprobeResult AttachDetach(const std::vector<uint64_t>& vecOffsets)
{
    Side side;
    side.Start(kDeliveryPages);
    const auto t0 = Clock::now();
    for (uint64_t ullOff : vecOffsets) {
        side.AttachUprobe(MOVRA_BENCH_TARGET_LIB, ullOff);
    }
    const auto t1 = Clock::now();
    side.DetachUprobes(MOVRA_BENCH_TARGET_LIB);
    const auto t2 = Clock::now();
    side.Stop();
    const double n = static_cast<double>(vecOffsets.size());
    // Averages over the number of probes. With 20 probes, 0.04 s of attaching and 2 s of detaching
    // give 2 ms, 100 ms and a total of 102 ms each.
    return {Seconds(t0, t1) / n, Seconds(t1, t2) / n, Seconds(t0, t2) / n};
}

// Seconds per start+stop cycle.
template <class Side>
double StartStop()
{
    Side side;
    const auto t0 = Clock::now();
    for (int c = 0; c < g_opt.nStartCycles; ++c) {
        side.StartStop(kDeliveryPages);
    }
    return Seconds(t0, Clock::now()) / g_opt.nStartCycles;
}

// Finds the line that starts with the field name directly followed by a colon, so a mere prefix of
// a longer name does not match. From "VmRSS:   5120 kB" atol skips the blanks and stops at the
// unit, giving 5120. Returns -1 if the field is absent.
long ReadStatusKb(const char* pszField)
{
    std::ifstream in("/proc/self/status");
    std::string strLine;
    const size_t nLen = std::strlen(pszField);
    while (std::getline(in, strLine)) {
        if (strLine.compare(0, nLen, pszField) == 0 && strLine.size() > nLen &&
            strLine[nLen] == ':') {
            return std::atol(strLine.c_str() + nLen + 1);
        }
    }
    return -1;
}

// Runs in a fresh child process: a working instance with traffic, then its
// peak resident set above the process's resident set at the start.
template <class Side>
int MemoryChild(FILE* pOut)
{
    // Both baselines are taken before the side exists, so everything it allocates counts as added.
    const long lBase = ReadStatusKb("VmRSS");
    const long lBaseAnon = ReadStatusKb("RssAnon");
    Side side;
    side.Start(kDeliveryPages);
    side.AttachTracepoint();
    FireGetppid(10000);
    while (side.Poll(0) > 0) {
    }
    // Read while the instance is still running. The peak would survive a stop, but the anonymous
    // memory on the next line could shrink.
    const long lPeak = ReadStatusKb("VmHWM");
    const long lAnon = ReadStatusKb("RssAnon");
    side.DetachTracepoint();
    side.Stop();
    // The order of these four numbers is the protocol with MemoryOf(), which parses them with
    // sscanf. They go to pOut because standard output itself is /dev/null by now.
    std::fprintf(pOut, "%ld %ld %ld %ld\n", lBase, lPeak, lBaseAnon, lAnon);
    std::fflush(pOut);
    return 0;
}

struct MemoryResult {
    double dPeak;   // KiB: the process's VmHWM
    double dAdded;  // KiB of VmHWM above the start's VmRSS
    double dAnon;   // KiB of anonymous memory added, while working
};

// What a working instance adds to a fresh process, from a child.
MemoryResult MemoryOf(const char* pszSide)
{
    int fds[2];
    if (pipe(fds) != 0) {
        Die("pipe failed");
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        Die("fork failed");
    }
    if (pid == 0) {
        // The pipe becomes the child's standard output. The child's main() duplicates it for its
        // figures before redirecting descriptor 1, so library output does not mix into the pipe.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl("/proc/self/exe", "movraebpf_bench", "--memory-child", pszSide,
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips exit handlers and the flushing of stdio buffers
        // inherited from the parent, and the nonzero status makes the parent report the failure.
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file.
    close(fds[1]);
    char buf[128] = {};
    ssize_t nRead = 0;
    // Collects partial reads until end of file and stops at 127 bytes, so the last byte of the
    // zeroed buffer always terminates the string for sscanf.
    for (ssize_t n; nRead < static_cast<ssize_t>(sizeof(buf)) - 1 &&
                    (n = read(fds[0], buf + nRead, sizeof(buf) - 1 - nRead)) > 0;) {
        nRead += n;
    }
    close(fds[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    long lBase = 0, lPeak = 0, lBaseAnon = 0, lAnon = 0;
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0 ||
        std::sscanf(buf, "%ld %ld %ld %ld", &lBase, &lPeak, &lBaseAnon, &lAnon) != 4) {
        Die("memory child (%s) failed", pszSide);
    }
    // For a base of 4000 KiB and a peak of 9000 KiB this reports 9000 as the peak and 5000 as
    // added.
    return {static_cast<double>(lPeak), static_cast<double>(lPeak - lBase),
            static_cast<double>(lAnon - lBaseAnon)};
}

// Nanoseconds added to one call of a probed function.
double UprobeHitCost()
{
    LibSide side;
    // Uses the larger buffer because no poll runs during the timed calls; anything written
    // meanwhile is drained afterwards.
    side.Start(kDrainPages);
    const uint64_t ullOff = SymbolFileOffset(MOVRA_BENCH_TARGET_LIB, "movra_bench_fn_0");
    auto timeCalls = [] {
        long lSum = 0;
        const auto t0 = Clock::now();
        for (int i = 0; i < g_opt.nHits; ++i) {
            lSum += movra_bench_fn_0(i);
        }
        const auto t1 = Clock::now();
        // The empty assembly statement uses the sum, so the compiler has to keep computing it from
        // the calls' results.
        __asm__ volatile("" : : "r"(lSum) : "memory");
        return Seconds(t0, t1);
    };
    // The plain run has to come before the attach, since the difference between the two runs is
    // the result.
    const double dPlain = timeCalls();
    side.AttachUprobe(MOVRA_BENCH_TARGET_LIB, ullOff);
    const double dProbed = timeCalls();
    while (side.Poll(0) > 0) {
    }
    side.DetachUprobes(MOVRA_BENCH_TARGET_LIB);
    side.Stop();
    // With 100000 calls, 0.0002 s plain and 0.1502 s probed, this gives 0.15 / 100000 * 1e9 = 1500
    // ns, which Run() prints as 1.50 us.
    return (dProbed - dPlain) / g_opt.nHits * 1e9;
}

// ---------------------------------------------------------------------------
// Reporting.

struct Row {
    std::string strName;
    // AddRound() appends to all three together, so index i is the same round in each. Values are
    // stored unscaled and multiplied by dScale only when printed, for example 2500000 records/s
    // times 1e-6 as 2.50 M/s.
    std::vector<double> vecLib, vecRaw, vecRatio;
    bool bHigherBetter;
    double dScale;
    const char* pszUnit;
    bool bTarget = true;  // false: a breakdown, shown without a target
};

// Keeps about three significant digits: 123.4 prints as 123, 12.34 as 12.3 and 1.234 as 1.23.
// Negative values take the two-decimal branch.
std::string Fmt(double d)
{
    char buf[32];
    if (d >= 100) {
        std::snprintf(buf, sizeof(buf), "%.0f", d);
    } else if (d >= 10) {
        std::snprintf(buf, sizeof(buf), "%.1f", d);
    } else {
        std::snprintf(buf, sizeof(buf), "%.2f", d);
    }
    return buf;
}

void PrintRow(const Row& row)
{
    // A figure left out by --only has no rounds, so Run() can call this for every row without
    // checking.
    if (row.vecRatio.empty()) {
        return;
    }
    // Uses the median of per-round ratios, which may differ from the ratio of the two medians
    // shown beside it. Library 10, 20, 30 against raw 10, 10, 30 gives ratios 1, 2, 1 and so
    // 1.000, although the medians are 20 and 10.
    const double dRatio = Median(row.vecRatio);
    if (!row.bTarget) {
        std::fprintf(g_pOut, "%-34s %14s %14s %7.3f\n", row.strName.c_str(),
                     (Fmt(Median(row.vecLib) * row.dScale) + " " + row.pszUnit).c_str(),
                     (Fmt(Median(row.vecRaw) * row.dScale) + " " + row.pszUnit).c_str(), dRatio);
        return;
    }
    // Allows 2 percent of noise in the bad direction: a rate at 0.985 of raw is ok, a time at 1.03
    // of raw is a MISS.
    const bool bOk = row.bHigherBetter ? dRatio >= 0.98 : dRatio <= 1.02;
    const std::string strLib = Fmt(Median(row.vecLib) * row.dScale) + " " + row.pszUnit;
    const std::string strRaw = Fmt(Median(row.vecRaw) * row.dScale) + " " + row.pszUnit;
    std::fprintf(g_pOut, "%-34s %14s %14s %7.3f  %s %s\n", row.strName.c_str(), strLib.c_str(),
                 strRaw.c_str(), dRatio, row.bHigherBetter ? ">= 0.98" : "<= 1.02",
                 bOk ? "ok" : "MISS");
}

// Small fixed amounts: the difference says more than a ratio would.
void PrintDifference(const Row& row)
{
    if (row.vecLib.empty()) {
        return;
    }
    std::vector<double> vecDiff;
    for (size_t i = 0; i < row.vecLib.size(); ++i) {
        // Subtracts within each round before taking the median, so drift between rounds cancels
        // out as it does for the ratios.
        vecDiff.push_back(row.vecLib[i] - row.vecRaw[i]);
    }
    const std::string strLib = Fmt(Median(row.vecLib) * row.dScale) + " " + row.pszUnit;
    const std::string strRaw = Fmt(Median(row.vecRaw) * row.dScale) + " " + row.pszUnit;
    std::fprintf(g_pOut, "%-34s %14s %14s  %+.0f %s (median difference)\n", row.strName.c_str(),
                 strLib.c_str(), strRaw.c_str(), Median(vecDiff) * row.dScale, row.pszUnit);
}

// Records one library and raw pair. The ratio is stored as 0 when the raw value is 0, to avoid a
// division by zero.
void AddRound(Row& row, double dLib, double dRaw)
{
    if (g_opt.bVerbose) {
        std::fprintf(stderr, "%-34s round %zu: library %.6g raw %.6g ratio %.4f\n",
                     row.strName.c_str(), row.vecLib.size() + 1, dLib, dRaw,
                     dRaw != 0 ? dLib / dRaw : 0);
    }
    row.vecLib.push_back(dLib);
    row.vecRaw.push_back(dRaw);
    row.vecRatio.push_back(dRaw != 0 ? dLib / dRaw : 0);
}

// Sums the counters over all drain rounds, whereas Row keeps every round separately.
struct AllocTally {
    unsigned long ulDrain = 0;
    unsigned long ulIdle = 0;
    uint64_t ullRecords = 0;
    long lPolls = 0;

    void Add(const DrainResult& res)
    {
        ulDrain += res.ulAllocs;
        ulIdle += res.ulIdleAllocs;
        ullRecords += res.ullRecords;
        lPolls += res.nIdlePolls;
    }
};

// Whole counts, not medians: the target is no allocation at all.
void PrintAllocs(const AllocTally& lib, const AllocTally& raw)
{
    // The verdict also covers idle polls, although this line prints only the draining totals. A
    // MISS with equal totals here therefore comes from the idle counts shown per poll below.
    const bool bOk = lib.ulDrain <= raw.ulDrain && lib.ulIdle <= raw.ulIdle;
    std::fprintf(g_pOut, "%-34s %14lu %14lu %7s  %s %s\n", "allocations while draining",
                 lib.ulDrain, raw.ulDrain, "", "added 0", bOk ? "ok" : "MISS");
    std::fprintf(g_pOut, "%-34s %14.6f %14.6f\n", "  allocations per record",
                 lib.ullRecords ? static_cast<double>(lib.ulDrain) / lib.ullRecords : 0.0,
                 raw.ullRecords ? static_cast<double>(raw.ulDrain) / raw.ullRecords : 0.0);
    std::fprintf(g_pOut, "%-34s %14.6f %14.6f\n", "  allocations per idle poll",
                 lib.lPolls ? static_cast<double>(lib.ulIdle) / lib.lPolls : 0.0,
                 raw.lPolls ? static_cast<double>(raw.ulIdle) / raw.lPolls : 0.0);
}

// Takes the first matching line and skips the colon and the blank after it. Systems whose
// /proc/cpuinfo has no such line get "unknown".
std::string CpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.compare(0, 10, "model name") == 0) {
            const size_t nColon = strLine.find(':');
            return nColon == std::string::npos ? strLine : strLine.substr(nColon + 2);
        }
    }
    return "unknown";
}

void PickCpus()
{
    cpu_set_t set;
    // Starts from the CPUs this process may use, so a restriction set from outside is respected.
    // With CPUs 0 to 3 allowed, the producer gets 3 and the consumer 2.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return;
    }
    std::vector<int> vecCpus;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) {
            vecCpus.push_back(i);
        }
    }
    // The last CPUs: CPU 0 tends to take more of the machine's interrupts.
    if (vecCpus.size() >= 2) {
        g_nProducerCpu = vecCpus[vecCpus.size() - 1];
        g_nConsumerCpu = vecCpus[vecCpus.size() - 2];
    } else if (!vecCpus.empty()) {
        g_nConsumerCpu = vecCpus[0];
    }
}

void Usage(FILE* pTo)
{
    std::fprintf(pTo,
                 "usage: movraebpf_bench [options]\n"
                 "  --rounds N           alternating library/raw rounds per figure (default 15)\n"
                 "  --seconds S          producer time per delivery round (default 0.3)\n"
                 "  --uprobes N          uprobes per attach+detach round, 1..%d (default 20)\n"
                 "  --uprobe-rounds N    rounds of the attach+detach figure (default 7)\n"
                 "  --quick              tiny parameters, for a smoke run\n"
                 "  --verbose            print every round's figures on stderr\n"
                 "  --only LIST          only these figures: delivery,drain,uprobe,start,\n"
                 "                       memory,hit (the allocation counts come with drain)\n",
                 MOVRA_BENCH_FUNCS);
}

bool Want(const char* pszFigure)
{
    if (g_opt.strOnly.empty()) {
        return true;
    }
    // Commas around both the list and the name make this a whole-word match: ",drain,hit,"
    // contains ",hit," but not ",hi,".
    const std::string strList = "," + g_opt.strOnly + ",";
    return strList.find(std::string(",") + pszFigure + ",") != std::string::npos;
}

int Run()
{
    struct utsname uts;
    uname(&uts);
    std::fprintf(g_pOut, "machine: %s, %ld CPUs, kernel %s\n", CpuModel().c_str(),
                 sysconf(_SC_NPROCESSORS_ONLN), uts.release);
    std::fprintf(g_pOut,
                 "rounds %d (uprobes: %d rounds of %d), delivery %.2f s a round, "
                 "drain %d x %d records a round\n\n",
                 g_opt.nRounds, g_opt.nUprobeRounds, g_opt.nUprobes, g_opt.dSeconds,
                 g_opt.nDrainCycles, g_opt.nDrainBurst);
    std::fflush(g_pOut);

    // Pins the polling thread for all figures. DrainOnce() relies on this to fill a single CPU's
    // buffer, and the memory children inherit the mask through fork and exec.
    PinTo(g_nConsumerCpu);

    // Resolved once here, so reading the ELF file does not enter the uprobe timings.
    std::vector<uint64_t> vecOffsets;
    for (int i = 0; i < g_opt.nUprobes; ++i) {
        vecOffsets.push_back(
            SymbolFileOffset(MOVRA_BENCH_TARGET_LIB, "movra_bench_fn_" + std::to_string(i)));
    }

    // The initialisers follow the field order of Row: name, three empty vectors, whether higher is
    // better, scale, unit and, optionally, whether a target applies.
    Row delivery{"delivery (records/s)", {}, {}, {}, true, 1e-6, "M/s"};
    Row drain{"drain (records/s)", {}, {}, {}, true, 1e-6, "M/s"};
    Row upTotal{"attach+detach per uprobe", {}, {}, {}, false, 1e3, "ms"};
    // The kernel's share swings widely from round to round (its uprobe
    // registration and removal wait on kernel-wide synchronisation), so the
    // target is on the sum.
    Row upAttach{"  attach per uprobe", {}, {}, {}, false, 1e3, "ms", false};
    Row upDetach{"  detach per uprobe", {}, {}, {}, false, 1e3, "ms", false};
    Row startStop{"start+stop", {}, {}, {}, false, 1e3, "ms"};
    Row memory{"peak RSS (VmHWM) of the process", {}, {}, {}, false, 1.0, "KiB"};
    Row memoryAdded{"  added by start+traffic", {}, {}, {}, false, 1.0, "KiB"};
    Row memoryAnon{"  of which anonymous", {}, {}, {}, false, 1.0, "KiB"};
    AllocTally libAllocs, rawAllocs;

    if (Want("delivery")) {
        LibSide libSide;
        RawSide rawSide;
        libSide.Start(kDeliveryPages);
        rawSide.Start(kDeliveryPages);
        // As in DrainRound(), both filters go off before attaching; Delivery() then opens only the
        // side whose turn it is.
        libSide.SetActive(false);
        rawSide.SetActive(false);
        libSide.AttachTracepoint();
        rawSide.AttachTracepoint();
        for (int r = 0; r < g_opt.nRounds; ++r) {
            const double dLib = Delivery(libSide);
            const double dRaw = Delivery(rawSide);
            AddRound(delivery, dLib, dRaw);
        }
        libSide.DetachTracepoint();
        rawSide.DetachTracepoint();
        libSide.Stop();
        rawSide.Stop();
    }
    PrintRow(delivery);
    std::fflush(g_pOut);

    for (int r = 0; Want("drain") && r < g_opt.nRounds; ++r) {
        DrainResult lib{};
        DrainResult raw{};
        DrainRound(lib, raw);
        AddRound(drain, lib.dRate, raw.dRate);
        libAllocs.Add(lib);
        rawAllocs.Add(raw);
    }
    PrintRow(drain);
    std::fflush(g_pOut);

    // Uncounted: the first uprobe on a file costs the kernel more than later ones.
    if (Want("uprobe")) {
        // begin() + 1 is valid because main() rejects fewer than one uprobe.
        const std::vector<uint64_t> vecFirst(vecOffsets.begin(), vecOffsets.begin() + 1);
        AttachDetach<LibSide>(vecFirst);
        AttachDetach<RawSide>(vecFirst);
    }
    for (int r = 0; Want("uprobe") && r < g_opt.nUprobeRounds; ++r) {
        const UprobeResult lib = AttachDetach<LibSide>(vecOffsets);
        const UprobeResult raw = AttachDetach<RawSide>(vecOffsets);
        AddRound(upTotal, lib.dTotal, raw.dTotal);
        AddRound(upAttach, lib.dAttach, raw.dAttach);
        AddRound(upDetach, lib.dDetach, raw.dDetach);
    }
    PrintRow(upTotal);
    PrintRow(upAttach);
    PrintRow(upDetach);
    std::fflush(g_pOut);

    for (int r = 0; Want("start") && r < g_opt.nRounds; ++r) {
        const double dLib = StartStop<LibSide>();
        const double dRaw = StartStop<RawSide>();
        AddRound(startStop, dLib, dRaw);
    }
    PrintRow(startStop);
    std::fflush(g_pOut);

    for (int r = 0; Want("memory") && r < g_opt.nRounds; ++r) {
        const MemoryResult lib = MemoryOf("lib");
        const MemoryResult raw = MemoryOf("raw");
        AddRound(memory, lib.dPeak, raw.dPeak);
        AddRound(memoryAdded, lib.dAdded, raw.dAdded);
        AddRound(memoryAnon, lib.dAnon, raw.dAnon);
    }
    PrintRow(memory);
    PrintDifference(memoryAdded);
    PrintDifference(memoryAnon);

    // The tallies are filled only by the drain rounds, so without them there is nothing to print.
    if (!drain.vecRatio.empty()) {
        PrintAllocs(libAllocs, rawAllocs);
    }
    std::fflush(g_pOut);

    if (!Want("hit")) {
        return 0;
    }
    const double dHit = UprobeHitCost();
    std::fprintf(g_pOut, "\nuprobe cost per hit (library, probed minus plain call): %.2f us\n",
                 dHit / 1e3);
    std::fflush(g_pOut);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The library's lines go to /dev/null; the table to the original stdout.
    std::fflush(stdout);
    // The original output has to be duplicated before dup2 replaces descriptor 1, or the table
    // would have nowhere to go.
    int nOut = dup(1);
    int nNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nOut < 0 || nNull < 0 || dup2(nNull, 1) < 0) {
        Die("cannot redirect standard output");
    }
    close(nNull);
    // dup() does not carry the close-on-exec flag over, so it is set here to keep the table's
    // descriptor out of the memory children.
    fcntl(nOut, F_SETFD, FD_CLOEXEC);
    g_pOut = fdopen(nOut, "w");
    // A memory child passes through here as well and gets its own id, so its filter matches its
    // own traffic.
    g_uTgid = static_cast<uint32_t>(getpid());

    static const option kLong[] = {
        {"rounds", required_argument, nullptr, 'r'},
        {"seconds", required_argument, nullptr, 's'},
        {"uprobes", required_argument, nullptr, 'u'},
        {"uprobe-rounds", required_argument, nullptr, 'U'},
        {"quick", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"only", required_argument, nullptr, 'o'},
        {"memory-child", required_argument, nullptr, 'm'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const char* pszChild = nullptr;
    // These remember which options were given explicitly, so --quick respects them wherever it
    // stands on the command line.
    bool bRounds = false, bSeconds = false, bUprobes = false, bUprobeRounds = false;
    // The empty short-option string means only long options are accepted; the letters in the table
    // are just labels for this switch.
    for (int c; (c = getopt_long(argc, argv, "", kLong, nullptr)) != -1;) {
        switch (c) {
        case 'r':
            // atoi returns 0 for text that is not a number, which the range check below then
            // rejects.
            g_opt.nRounds = std::atoi(optarg);
            bRounds = true;
            break;
        case 's':
            g_opt.dSeconds = std::atof(optarg);
            bSeconds = true;
            break;
        case 'U':
            g_opt.nUprobeRounds = std::atoi(optarg);
            bUprobeRounds = true;
            break;
        case 'u':
            g_opt.nUprobes = std::atoi(optarg);
            bUprobes = true;
            break;
        case 'q':
            g_opt.bQuick = true;
            break;
        case 'o':
            g_opt.strOnly = optarg;
            break;
        case 'v':
            g_opt.bVerbose = true;
            break;
        // Internal option, used by MemoryOf() when it starts the child, and therefore absent from
        // the usage text.
        case 'm':
            pszChild = optarg;
            break;
        case 'h':
            Usage(g_pOut);
            return 0;
        default:
            Usage(stderr);
            return 2;
        }
    }
    if (optind != argc) {
        Usage(stderr);
        return 2;
    }

    // The child leaves here before any CPU is picked or table printed, and writes only its four
    // figures.
    if (pszChild != nullptr) {
        const std::string strChild = pszChild;
        if (strChild == "lib") {
            return MemoryChild<LibSide>(g_pOut);
        }
        if (strChild == "raw") {
            return MemoryChild<RawSide>(g_pOut);
        }
        Die("unknown side %s", pszChild);
    }

    // Applied after all options are parsed. The last four values have no option of their own, so
    // they are always replaced.
    if (g_opt.bQuick) {
        if (!bRounds) g_opt.nRounds = 1;
        if (!bUprobeRounds) g_opt.nUprobeRounds = 1;
        if (!bSeconds) g_opt.dSeconds = 0.2;
        if (!bUprobes) g_opt.nUprobes = 3;
        g_opt.nDrainBurst = 5000;
        g_opt.nDrainCycles = 2;
        g_opt.nStartCycles = 1;
        g_opt.nHits = 2000;
    }
    // Checked after --quick so that the final values are what is validated. The lower bounds also
    // keep the later divisions by the uprobe count away from zero.
    if (g_opt.nRounds < 1 || g_opt.nUprobeRounds < 1 || g_opt.dSeconds <= 0 || g_opt.nUprobes < 1 ||
        g_opt.nUprobes > MOVRA_BENCH_FUNCS) {
        Usage(stderr);
        return 2;
    }
    PickCpus();
    return Run();
}
