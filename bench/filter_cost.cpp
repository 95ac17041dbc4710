// What movraebpf_wanted() costs per event: the kernel's own run-time count
// (BPF_STATS_RUN_TIME) of the plain tracepoint program and of the same
// program behind the header's process filter, both on the same getppid
// calls, with the filter not set, set without this process, and set with
// it.  The benchmark's own filter keeps every record back, so the two do
// the same work but for the call, and no consumer wakes.
#include "figures.h"
#include "options.h"
#include "sides.h"
#include "table.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace movra_bench {

namespace {

// Name of the second program of the measured pair; its counts go to the columns for
// movraebpf_wanted(), next to those of kTracepointProg.
const char kWantedProg[] = "on_getppid_wanted";

// One reading of a program's kernel counters. Both are running totals, so a single reading says
// nothing about a phase; FilterCostFigure subtracts two of them.
struct RunTime {
    uint64_t ullNs = 0, ullRuns = 0;
};

RunTime RunTimeOf(const bpf_program* pProg)
{
    // The struct is input as well as output: zeroed, it asks the kernel for none of the optional
    // arrays, such as the instructions or map ids.
    bpf_prog_info info{};
    uint32_t uLen = sizeof info;
    if (bpf_obj_get_info_by_fd(bpf_program__fd(pProg), &info, &uLen) != 0) {
        Die("cannot read the run time of %s", bpf_program__name(pProg));
    }
    return RunTime{info.run_time_ns, info.run_cnt};
}

// Writes one element under a 32-bit key or ends the benchmark. nSize has to equal the map's value
// size, which libbpf checks. BPF_ANY creates or overwrites, so repeating a write in each round is
// fine.
void Update(bpf_object* pObj, const char* pszMap, uint32_t uKey, const void* pValue, size_t nSize)
{
    const bpf_map* pMap = bpf_object__find_map_by_name(pObj, pszMap);
    if (pMap == nullptr ||
        bpf_map__update_elem(pMap, &uKey, sizeof uKey, pValue, nSize, BPF_ANY) != 0) {
        Die("cannot write map %s", pszMap);
    }
}

}  // namespace

void FilterCostFigure()
{
    // The kernel counts run time only while this descriptor is open, so it is held until the last
    // reading is done. A failure skips the figure before anything is loaded and leaves the other
    // figures to run.
    const int nStats = bpf_enable_stats(BPF_STATS_RUN_TIME);
    if (nStats < 0) {
        std::fprintf(
            g_pOut,
            "\nprocess filter: skipped, the kernel's BPF run-time statistics need CAP_SYS_ADMIN\n");
        return;
    }
    bpf_object* pObj = bpf_object__open_file(MOVRA_BENCH_OBJECT, nullptr);
    if (pObj == nullptr || bpf_object__load(pObj) != 0) {
        Die("cannot load %s", MOVRA_BENCH_OBJECT);
    }
    // Index 0 is the plain program and index 1 the filtered one, in apLinks too; the readings
    // below rely on this order.
    bpf_program* apProgs[2] = {bpf_object__find_program_by_name(pObj, kTracepointProg),
                               bpf_object__find_program_by_name(pObj, kWantedProg)};
    bpf_link* apLinks[2] = {};
    for (int i = 0; i < 2; ++i) {
        // A program that was not found gives a null link, so the one check below covers a missing
        // program and a failed attach. Both stay attached through all phases, so each getppid runs
        // both.
        apLinks[i] = apProgs[i] != nullptr ? bpf_program__attach(apProgs[i]) : nullptr;
        if (apLinks[i] == nullptr) {
            Die("cannot attach the filter figure's programs");
        }
    }
    const uint32_t uNobody = FilterValue(false);
    Update(pObj, kFilterMap, 0, &uNobody, sizeof uNobody);
    const int nCalls = g_opt.nHits * 10;
    const uint64_t ullOff = 0, ullOn = 1;
    const uint8_t uOne = 1;
    // Per phase: ns per run of the plain program and of the filtered one.
    const char* apszPhase[] = {"no filter set", "filter set, process not in it",
                               "filter set, process in it"};
    std::vector<double> vecPlain[3], vecWanted[3];
    // The phases take turns inside each round instead of running one after the other as blocks, so
    // a slow drift of the machine spreads over all three.
    for (int nRound = 0; nRound < g_opt.nRounds; ++nRound) {
        for (int nPhase = 0; nPhase < 3; ++nPhase) {
            // Phase 0 writes 0 and phases 1 and 2 write 1, all under key 0. Together with the
            // entry in movraebpf_tgids this makes the three cases named in apszPhase.
            Update(pObj, "movraebpf_state", 0, nPhase == 0 ? &ullOff : &ullOn, sizeof ullOn);
            if (nPhase == 2) {
                Update(pObj, "movraebpf_tgids", g_uTgid, &uOne, sizeof uOne);
            } else {
                // Phase 2 of the round before left this process in the set, so it has to come out
                // again. In the first round there may be nothing to delete, which is why the
                // result is not checked.
                const bpf_map* pSet = bpf_object__find_map_by_name(pObj, "movraebpf_tgids");
                bpf_map__delete_elem(pSet, &g_uTgid, sizeof g_uTgid, 0);
            }
            // Read after the maps are written, so that the difference covers only runs under this
            // phase's settings.
            const RunTime plain0 = RunTimeOf(apProgs[0]), wanted0 = RunTimeOf(apProgs[1]);
            for (int i = 0; i < nCalls; ++i) {
                syscall(SYS_getppid);
            }
            const RunTime plain1 = RunTimeOf(apProgs[0]), wanted1 = RunTimeOf(apProgs[1]);
            // Divides by the runs the kernel counted, not by nCalls, since getppid calls of other
            // processes run the programs as well. For example, 1,000,000 ns more over 10,000 more
            // runs gives 100.0 ns per run.
            vecPlain[nPhase].push_back(static_cast<double>(plain1.ullNs - plain0.ullNs) /
                                       static_cast<double>(plain1.ullRuns - plain0.ullRuns));
            vecWanted[nPhase].push_back(static_cast<double>(wanted1.ullNs - wanted0.ullNs) /
                                        static_cast<double>(wanted1.ullRuns - wanted0.ullRuns));
            if (g_opt.bVerbose) {
                std::fprintf(
                    stderr, "filter round %d, %s: plain %.1f ns, with movraebpf_wanted() %.1f ns\n",
                    nRound, apszPhase[nPhase], vecPlain[nPhase].back(), vecWanted[nPhase].back());
            }
        }
    }
    // Links go before the object that owns their programs, and the statistics are switched off
    // last.
    for (bpf_link* pLink : apLinks) {
        bpf_link__destroy(pLink);
    }
    bpf_object__close(pObj);
    close(nStats);
    std::fprintf(
        g_pOut,
        "\nprocess filter: run time per getppid event, the kernel's count (median of %d rounds of %d "
        "calls)\n",
        g_opt.nRounds, nCalls);
    std::fprintf(g_pOut, "  %-32s %12s %28s %10s\n", "", "plain", "with movraebpf_wanted()",
                 "added");
    for (int nPhase = 0; nPhase < 3; ++nPhase) {
        // The added cost is the difference of the two medians, not the median of per-round
        // differences: 50.0 and 62.5 ns print +12.5 ns. The sign is printed because noise can make
        // it negative.
        const double dPlain = Median(vecPlain[nPhase]), dWanted = Median(vecWanted[nPhase]);
        std::fprintf(g_pOut, "  %-32s %9.1f ns %25.1f ns %+7.1f ns\n", apszPhase[nPhase], dPlain,
                     dWanted, dWanted - dPlain);
    }
}

}  // namespace movra_bench
