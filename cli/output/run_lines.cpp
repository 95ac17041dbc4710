#include "output/run_lines.h"

#include <cinttypes>
#include <cstdio>

namespace movra_cli {

const char kLostAtLeast[] =
    " (lost: at least; a buffer filled up, and the kernel reports a loss only ahead of a later record)";

std::string FormatSummary(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped, double dSeconds,
                          bool bLostMayBeShort)
{
    char szDropped[48] = "";
    if (ullDropped != 0) {
        std::snprintf(szDropped, sizeof(szDropped), ", %" PRIu64 " dropped", ullDropped);
    }
    char sz[300];
    const double dRate = dSeconds > 0 ? static_cast<double>(ullRecords) / dSeconds : 0.0;
    std::snprintf(sz, sizeof(sz), "movraebpf: %" PRIu64 " records, %" PRIu64
                  " lost%s, %.1f records/s in %.1f s%s\n",
                  ullRecords, ullLost, szDropped, dRate, dSeconds, bLostMayBeShort ? kLostAtLeast : "");
    return sz;
}

std::string FormatStatus(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped, double dRate)
{
    char sz[160];
    const int n = std::snprintf(sz, sizeof(sz), "%" PRIu64 " records, %.1f records/s, %" PRIu64 " lost",
                                ullRecords, dRate, ullLost);
    if (ullDropped != 0 && n > 0 && static_cast<size_t>(n) < sizeof(sz)) {
        std::snprintf(sz + n, sizeof(sz) - n, ", %" PRIu64 " dropped", ullDropped);
    }
    return sz;
}

}  // namespace movra_cli
