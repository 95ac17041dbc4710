#include "output/run_lines.h"

#include <cinttypes>
#include <cstdio>

namespace movra_cli {

const char kLostAtLeast[] =
    " (lost: at least; a buffer filled up, and the kernel reports a loss only ahead of a later record)";
const char kLostNotReported[] = "lost: not reported by ring buffers";

std::string FormatSummary(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped, double dSeconds,
                          LostCount lost)
{
    char szLost[48];
    if (lost == LostCount::kNotReported) {
        std::snprintf(szLost, sizeof(szLost), "%s", kLostNotReported);
    } else {
        std::snprintf(szLost, sizeof(szLost), "%" PRIu64 " lost", ullLost);
    }
    char szDropped[48] = "";
    if (ullDropped != 0) {
        std::snprintf(szDropped, sizeof(szDropped), ", %" PRIu64 " dropped", ullDropped);
    }
    char sz[300];
    const double dRate = dSeconds > 0 ? static_cast<double>(ullRecords) / dSeconds : 0.0;
    std::snprintf(sz, sizeof(sz), "movraebpf: %" PRIu64 " records, %s%s, %.1f records/s in %.1f s%s\n",
                  ullRecords, szLost, szDropped, dRate, dSeconds, lost == LostCount::kAtLeast ? kLostAtLeast : "");
    return sz;
}

std::string FormatStatus(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped, double dRate, LostCount lost)
{
    char sz[160];
    int n = std::snprintf(sz, sizeof(sz), "%" PRIu64 " records, %.1f records/s", ullRecords, dRate);
    if (lost != LostCount::kNotReported && n > 0 && static_cast<size_t>(n) < sizeof(sz)) {
        n += std::snprintf(sz + n, sizeof(sz) - n, ", %" PRIu64 " lost", ullLost);
    }
    if (ullDropped != 0 && n > 0 && static_cast<size_t>(n) < sizeof(sz)) {
        std::snprintf(sz + n, sizeof(sz) - n, ", %" PRIu64 " dropped", ullDropped);
    }
    return sz;
}

}  // namespace movra_cli
