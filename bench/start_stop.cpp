// Start + stop: StartWork and StopWork against open, load, perf buffer,
// free and close.
#include "figures.h"
#include "options.h"
#include "sides.h"
#include "table.h"

namespace movra_bench {

namespace {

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

}  // namespace

void StartStopFigure()
{
    Row startStop("start+stop", false, 1e3, "ms");
    AlternateRounds(g_opt.nRounds, startStop, StartStop<LibSide>, StartStop<RawSide>);
    PrintRow(startStop);
}

}  // namespace movra_bench
