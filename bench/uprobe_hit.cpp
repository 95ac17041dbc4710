// Uprobe cost per hit: the time a uprobe adds to one call of the probed
// function, through the library.
#include "figures.h"
#include "options.h"
#include "sides.h"
#include "table.h"
#include "target_lib.h"

namespace movra_bench {

namespace {

// Seconds for nHits calls of the first target function.
double TimeCalls()
{
    long lSum = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < g_opt.nHits; ++i) {
        lSum += movra_bench_fn_0(i);
    }
    const auto t1 = Clock::now();
    __asm__ volatile("" : : "r"(lSum) : "memory");
    return Seconds(t0, t1);
}

}  // namespace

void UprobeHitFigure()
{
    LibSide side;
    side.Start(kDrainPages);
    const uint64_t ullOff = TargetFunctionOffset(0);
    const double dPlain = TimeCalls();
    side.AttachUprobe(MOVRA_BENCH_TARGET_LIB, ullOff);
    const double dProbed = TimeCalls();
    PollUntilEmpty(side);
    side.DetachUprobes(MOVRA_BENCH_TARGET_LIB);
    side.Stop();
    const double dNsPerHit = (dProbed - dPlain) / g_opt.nHits * 1e9;
    std::fprintf(g_pOut, "\nuprobe cost per hit (library, probed minus plain call): %.2f us\n",
                 dNsPerHit / 1e3);
}

}  // namespace movra_bench
