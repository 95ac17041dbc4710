/*
 * Prints how many heap allocations the library's side made next to the raw side, as a drain total
 * with a verdict and as averages per record and idle poll.
 */
#include "allocations.h"

#include "table.h"

namespace movra_bench {

namespace {

// A zero divisor yields 0.0 instead of nan or inf.
double Per(unsigned long ulCount, double dOf)
{
    return dOf != 0 ? static_cast<double>(ulCount) / dOf : 0.0;
}

}  // namespace

void PrintAllocations(const AllocTally& lib, const AllocTally& raw)
{
    // Idle polls count towards the verdict too; equal counts pass.
    const bool bOk = lib.ulDrain <= raw.ulDrain && lib.ulIdle <= raw.ulIdle;
    std::fprintf(g_pOut, "%-34s %14lu %14lu %7s  %s %s\n", "allocations while draining",
                 lib.ulDrain, raw.ulDrain, "", "added 0", bOk ? "ok" : "MISS");
    std::fprintf(g_pOut, "%-34s %14.6f %14.6f\n", "  allocations per record",
                 Per(lib.ulDrain, static_cast<double>(lib.ullRecords)),
                 Per(raw.ulDrain, static_cast<double>(raw.ullRecords)));
    std::fprintf(g_pOut, "%-34s %14.6f %14.6f\n", "  allocations per idle poll",
                 Per(lib.ulIdle, static_cast<double>(lib.lPolls)),
                 Per(raw.ulIdle, static_cast<double>(raw.lPolls)));
}

}  // namespace movra_bench
