// The line ahead of each --interval print of the answers and maps: which
// print, when, and that what follows counts everything since the start.
#ifndef MOVRA_CLI_INTERVAL_HEADER_H
#define MOVRA_CLI_INTERVAL_HEADER_H

#include "encoding/out_buffer.h"
#include "options/common_options.h"

#include <cstdint>

namespace movra_cli {

struct IntervalMark {
    uint64_t ullNth = 0;  // 1 for the first print
    bool bFinal = false;  // the print at the run's end
    double dSeconds = 0;  // since the run began polling
    uint64_t ullRealtimeNs = 0;
};

// Text: "interval 3 at 14:02:07.123456, 3.000 s in (cumulative: every record
// since the start)", "interval 4, the run's end, at ..." for the last.
// JSON: {"interval":3,"final":false,"time":"14:02:07.123456","seconds":3,
// "cumulative":true}.  CSV: a header row and one row of those columns.
void AppendIntervalHeader(const IntervalMark& mark, Format format, OutBuffer& out);

}  // namespace movra_cli

#endif
