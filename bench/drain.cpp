// Drain: a burst from this (pinned) thread fills one CPU's buffer; then it
// is drained with non-blocking polls.  The allocations of those drains are
// counted on the way.
#include "allocations.h"
#include "figures.h"
#include "options.h"
#include "sides.h"
#include "table.h"

#include <cstdio>

namespace movra_bench {

namespace {

// Records per second of one fill and drain.
template <class Side>
double DrainOnce(Side& side, AllocTally& tally)
{
    side.SetActive(true);
    g_ullRecords = 0;
    FireGetppid(g_opt.nDrainBurst);
    side.SetActive(false);
    const unsigned long ulA0 = movra_bench_alloc_count();
    const auto t0 = Clock::now();
    while (g_ullRecords.load(std::memory_order_relaxed) <
           static_cast<uint64_t>(g_opt.nDrainBurst)) {
        if (side.Poll(0) <= 0 && side.Poll(100) <= 0) {
            break;  // records lost: reported by the round
        }
    }
    const auto t1 = Clock::now();
    tally.ulDrain += movra_bench_alloc_count() - ulA0;
    tally.ullRecords += g_ullRecords.load();
    return static_cast<double>(g_ullRecords.load()) / Seconds(t0, t1);
}

// One round: fresh buffers for both sides, then fills and drains
// alternating library, raw.  A drain takes well under a millisecond, so a
// round reports the median of its cycles: a timer tick landing in one cycle
// would otherwise weigh as much as the code under test.
template <class Lib, class Raw = RawSide>
void DrainRound(Row& row, AllocTally& libTally, AllocTally& rawTally)
{
    std::vector<double> vecLib;
    std::vector<double> vecRaw;
    WithBothSidesTracing<Lib, Raw>(kDrainPages, [&](Lib& lib, Raw& raw) {
        const uint64_t ullLostBefore = g_ullLost.load();
        for (int c = 0; c < g_opt.nDrainCycles; ++c) {
            vecLib.push_back(DrainOnce(lib, libTally));
            vecRaw.push_back(DrainOnce(raw, rawTally));
        }
        IdlePolls(lib, libTally);
        IdlePolls(raw, rawTally);
        if (g_ullLost.load() != ullLostBefore) {
            std::fprintf(stderr, "movraebpf_bench: records lost during the drain\n");
        }
    });
    AddRound(row, Median(vecLib), Median(vecRaw));
}

}  // namespace

void DrainFigure(AllocTally& lib, AllocTally& raw)
{
    Row drain("drain (records/s)", true, 1e-6, "M/s");
    for (int r = 0; r < g_opt.nRounds; ++r) {
        DrainRound<LibSide>(drain, lib, raw);
    }
    PrintRow(drain);
    // The Probes face's allocations are its own: not added to the singleton's.
    AllocTally probesTally, rawTally;
    Row probes("drain, Probes face (records/s)", true, 1e-6, "M/s");
    for (int r = 0; r < g_opt.nRounds; ++r) {
        DrainRound<ProbesSide>(probes, probesTally, rawTally);
    }
    PrintRow(probes);
    Row probesFn("drain, on_record_fn (records/s)", true, 1e-6, "M/s");
    for (int r = 0; r < g_opt.nRounds; ++r) {
        DrainRound<ProbesFnSide>(probesFn, probesTally, rawTally);
    }
    PrintRow(probesFn);
    // A ring buffer of the same size against raw ring_buffer__poll.
    Row ring("drain, ring buffer, Probes face", true, 1e-6, "M/s");
    for (int r = 0; r < g_opt.nRounds; ++r) {
        DrainRound<ProbesRingSide, RawRingSide>(ring, probesTally, rawTally);
    }
    PrintRow(ring);
    Row ringFn("drain, ring buffer, on_record_fn", true, 1e-6, "M/s");
    for (int r = 0; r < g_opt.nRounds; ++r) {
        DrainRound<ProbesRingFnSide, RawRingSide>(ringFn, probesTally, rawTally);
    }
    PrintRow(ringFn);
}

}  // namespace movra_bench
