// The sides of the answers figure: libbpf alone counting records by comm,
// and the command's --count-by comm, on the same objects and load.
#include "bench_comm.h"
#include "child_process.h"
#include "cli_bench.h"
#include "producers.h"
#include "tgid_filter.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

namespace movra_cli_bench {
namespace {

// Measures what it costs to count records by comm, once with libbpf in this process and once with
// the command as a child. A round picks object, program and record type from the CountSetup,
// narrows the program to this process through the filter map, and lets Producers make the calls.
// RawCountRound polls on the calling thread and counts in CommCounts; CliCountRound only waits,
// then reads the child's summary. Either way the tally holds calls made, records counted and CPU
// seconds, and bOk is set only at the end of a complete round.
const char kFilterMap[] = "bench_filter";
const char kRingMap[] = "bench_ring";
const char kPerfMap[] = "perf_event_array_map";

const char* ObjectOf(const CountSetup& setup)
{
    return setup.bRing ? MOVRA_BENCH_COMM_RING_OBJECT : MOVRA_BENCH_COMM_OBJECT;
}
const char* ProgramOf(const CountSetup& setup)
{
    return setup.bPage ? "on_getppid_comm4k" : "on_getppid_comm64";
}
const char* TypeOf(const CountSetup& setup)
{
    // Must switch on the same flag as ProgramOf, since this type describes the records that
    // program writes.
    return setup.bPage ? "movra_bench_comm4k" : "movra_bench_comm64";
}

double ThreadCpuSec()
{
    timespec ts;
    // Covers the calling thread alone, so the producers' own threads stay out of the raw host's
    // figure.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Every thread of a process, from the scheduler's own count in ns.
double ProcessCpuSec(pid_t pid)
{
    // Threads that have already exited are no longer listed here, so their time is not in the sum.
    const std::string strTasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* pDir = opendir(strTasks.c_str());
    if (pDir == nullptr) {
        return 0;
    }
    double dSec = 0;
    while (const dirent* pEnt = readdir(pDir)) {
        if (pEnt->d_name[0] == '.') {
            continue;
        }
        FILE* pFile = std::fopen((strTasks + "/" + pEnt->d_name + "/schedstat").c_str(), "r");
        unsigned long long ullNs = 0;
        // The first field of schedstat is time spent on a CPU in ns: 1500000000 adds 1.5 s. A
        // thread that ends between readdir and fopen is skipped.
        if (pFile != nullptr && std::fscanf(pFile, "%llu", &ullNs) == 1) {
            dSec += static_cast<double>(ullNs) * 1e-9;
        }
        if (pFile != nullptr) {
            std::fclose(pFile);
        }
    }
    closedir(pDir);
    return dSec;
}

// What a host written with libbpf alone does with each record.
struct CommCounts {
    std::unordered_map<std::string, uint64_t> counts;

    void Take(const void* pData, size_t nSize)
    {
        // A record too short to hold the whole comm field is left out of the counts, and so out of
        // Total too.
        if (nSize < MOVRA_BENCH_COMM_OFFSET + MOVRA_BENCH_COMM_LEN) {
            return;
        }
        const char* psz = static_cast<const char*>(pData) + MOVRA_BENCH_COMM_OFFSET;
        // strnlen stops at the field's end, so a comm that fills it without a terminating zero is
        // still read within bounds.
        ++counts[std::string(psz, strnlen(psz, MOVRA_BENCH_COMM_LEN))];
    }
    uint64_t Total() const
    {
        uint64_t ull = 0;
        for (const auto& entry : counts) {
            ull += entry.second;
        }
        return ull;
    }
};

int OnRing(void* pCtx, void* pData, size_t nSize)
{
    static_cast<CommCounts*>(pCtx)->Take(pData, nSize);
    // A negative return would make ring_buffer__poll stop and report an error.
    return 0;
}

void OnPerf(void* pCtx, int, void* pData, __u32 uSize)
{
    static_cast<CommCounts*>(pCtx)->Take(pData, uSize);
}

// The object loaded with the one program, filtered to this process, attached.
struct RawObject {
    bpf_object* pObj = nullptr;
    bpf_link* pLink = nullptr;
    ~RawObject()
    {
        // Detaches before the object's programs and maps are closed. Both calls accept null, so a
        // half-finished Open cleans up here as well.
        bpf_link__destroy(pLink);
        bpf_object__close(pObj);
    }
    bool Open(const CountSetup& setup)
    {
        pObj = bpf_object__open_file(ObjectOf(setup), nullptr);
        if (pObj == nullptr) {
            return false;
        }
        bpf_program* pWanted = nullptr;
        bpf_program* pProg;
        bpf_object__for_each_program(pProg, pObj)
        {
            const bool bWanted = std::strcmp(bpf_program__name(pProg), ProgramOf(setup)) == 0;
            // Only the wanted program is loaded into the kernel; this has to be set before
            // bpf_object__load.
            bpf_program__set_autoload(pProg, bWanted);
            pWanted = bWanted ? pProg : pWanted;
        }
        if (pWanted == nullptr || bpf_object__load(pObj) != 0) {
            return false;
        }
        // The map exists in the kernel only after the load, and the filter is written before the
        // attach so that the program's first run already finds it.
        const uint32_t uKey = 0, uTgid = static_cast<uint32_t>(getpid());
        bpf_map* pFilter = bpf_object__find_map_by_name(pObj, kFilterMap);
        if (pFilter == nullptr ||
            bpf_map__update_elem(pFilter, &uKey, sizeof(uKey), &uTgid, sizeof(uTgid), 0) != 0) {
            return false;
        }
        pLink = bpf_program__attach(pWanted);
        return pLink != nullptr;
    }
    int MapFd(const char* pszName) const
    {
        return bpf_map__fd(bpf_object__find_map_by_name(pObj, pszName));
    }
};

}  // namespace

CountTally RawCountRound(const CountSetup& setup, const Load& load)
{
    CountTally tally;
    // The command's child is started on this same CPU, which keeps the two sides comparable.
    PinTo(CpuFor(kConsumer));
    RawObject obj;
    if (!obj.Open(setup)) {
        std::fprintf(stderr, "movraebpf_cli_bench: cannot load %s for the raw host\n",
                     ObjectOf(setup));
        return tally;
    }
    CommCounts counts;
    ring_buffer* pRing = nullptr;
    perf_buffer* pPerf = nullptr;
    if (setup.bRing) {
        pRing = ring_buffer__new(obj.MapFd(kRingMap), OnRing, &counts, nullptr);
    } else {
        // No lost callback is passed: losses show only as ullCounted falling below ullCalls.
        pPerf = perf_buffer__new(obj.MapFd(kPerfMap), static_cast<size_t>(setup.nPages), OnPerf,
                                 nullptr, &counts, nullptr);
    }
    if (pRing == nullptr && pPerf == nullptr) {
        return tally;
    }
    const auto poll = [&](int nMs) {
        return pRing != nullptr ? ring_buffer__poll(pRing, nMs) : perf_buffer__poll(pPerf, nMs);
    };
    {
        Producers producers(load);
        // Taken after Producers is built, so its construction is not charged to the consumer.
        const double dStart = ThreadCpuSec();
        producers.Start();
        while (!producers.Due()) {
            poll(100);
        }
        producers.Stop();
        tally.ullCalls = producers.Calls();
        // With the producers stopped nothing refills the buffer, so this ends once it is empty.
        // The CPU time of this last drain belongs to the figure.
        while (poll(0) > 0) {
        }
        tally.dCpuSec = ThreadCpuSec() - dStart;
    }
    tally.ullCounted = counts.Total();
    tally.bOk = true;
    // Freed while obj still holds the maps and counts is still alive for the callbacks. The one
    // that was not created is null, which both calls accept.
    ring_buffer__free(pRing);
    perf_buffer__free(pPerf);
    return tally;
}

CountTally CliCountRound(const CountSetup& setup, const Load& load)
{
    CountTally tally;
    std::vector<std::string> args = {MOVRA_CLI_EXE,
                                     "run",
                                     ObjectOf(setup),
                                     "--prog",
                                     ProgramOf(setup),
                                     "--set",
                                     TgidFilterSet(kFilterMap),
                                     "--record",
                                     TypeOf(setup),
                                     "--count-by",
                                     "comm"};
    // The page count sizes perf buffers only; a ring buffer's size belongs to its map.
    if (!setup.bRing) {
        args.insert(args.end(), {"--pages", std::to_string(setup.nPages)});
    }
    const int nNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Child child;
    const bool bStarted = nNull >= 0 && child.Start(args, nNull, CpuFor(kConsumer));
    if (nNull >= 0) {
        close(nNull);
    }
    if (!bStarted) {
        return tally;
    }
    // Producers start only after this line appears, so that calls made before the command is ready
    // do not count as missing records.
    if (!child.WaitFor("movraebpf: running", 10000)) {
        child.Stop();
        std::fprintf(stderr, "movraebpf_cli_bench: the command did not start:\n%s",
                     child.strErr.c_str());
        return tally;
    }
    {
        Producers producers(load);
        const double dStart = ProcessCpuSec(child.pid);
        producers.Start();
        while (!producers.Due()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        producers.Stop();
        tally.ullCalls = producers.Calls();
        LetItDrain();
        // Read before Stop, because the child's /proc entry goes away with it, and after the
        // drain, so the work on leftover records is included.
        tally.dCpuSec = ProcessCpuSec(child.pid) - dStart;
    }
    unsigned long long ullRecords = 0, ullLost = 0, ullDropped = 0;
    // Stop comes first in the condition because the summary is the last thing the command writes
    // to stderr.
    if (child.Stop() == 0 && ReadSummary(child.strErr, ullRecords, ullLost, ullDropped)) {
        tally.ullCounted = ullRecords;  // every record it took went into the count
        tally.bOk = true;
    }
    return tally;
}

}  // namespace movra_cli_bench
