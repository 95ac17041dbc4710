// The figures.  Each runs its rounds, both sides alternating, and prints
// its rows of the table.
#ifndef MOVRA_BENCH_FIGURES_H
#define MOVRA_BENCH_FIGURES_H

#include "allocations.h"

#include <string>

namespace movra_bench {

// Records per second while a producer thread fires the tracepoint.
void DeliveryFigure();

// Records per second draining a pre-filled buffer; also counts the
// allocations of those drains and of idle polls into lib and raw.
void DrainFigure(AllocTally& lib, AllocTally& raw);

// Attach and wide detach of --uprobes uprobes, per uprobe.
void UprobeAttachFigure();

// StartWork + StopWork against open, load, perf buffer, free, close.
void StartStopFigure();

// Peak resident set of a fresh process with a working instance.
void MemoryFigure();
// The child that MemoryFigure runs for one side ("lib" or "raw").
int MemoryChild(const std::string& strSide);

// Time a uprobe adds to one call of the probed function (library only).
void UprobeHitFigure();
// What movraebpf_wanted() adds to a tracepoint program, per event.
void FilterCostFigure();

}  // namespace movra_bench

#endif
