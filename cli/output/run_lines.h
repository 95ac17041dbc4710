// The run's own lines: the summary and the status line's text.  Record
// lines are the sinks' business (sink_text.h, sink_json.h).
#ifndef MOVRA_CLI_RUN_LINES_H
#define MOVRA_CLI_RUN_LINES_H

#include "options/common_options.h"

#include <cstdint>
#include <string>

namespace movra_cli {

// What the lost count of a run can say.
enum class LostCount {
    kExact,
    kAtLeast,      // a buffer filled up: the kernel reports a loss only ahead of a later record
    kNotReported,  // a ring buffer counts none
};

// What a run ends with.
struct RunSummary {
    uint64_t ullRecords = 0;  // the dropped ones among them
    uint64_t ullLost = 0;
    uint64_t ullDropped = 0;  // received but not written
    double dSeconds = 0;
    LostCount lost = LostCount::kExact;
};

// The summary with its newline, for stderr.  In json mode one document:
// {"summary":{"records":R,"lost":L,"lost_is_floor":false,"dropped":D,
// "seconds":S,"records_per_s":X}}, lost null for a ring buffer, and X null
// for a run under 0.1 s.  Otherwise a line for a person: "movraebpf: R
// records, L lost, X records/s in S s" (under 0.1 s: "... L lost in
// 0.042 s"), with ", D dropped" after the lost when there are any,
// kLostAtLeast at the end when L is a floor, and kLostNotReported in place
// of "L lost".
std::string FormatSummary(const RunSummary& summary, Format format);
// The line for a person.
std::string FormatSummary(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped,
                          double dSeconds, LostCount lost = LostCount::kExact);
// When a perf buffer of nPages per CPU lost records: the one line that says
// how many, and the --pages that would have held them, the smallest power
// of two that holds every record the run saw (taken and lost) in the same
// share of the buffer as the ones it took.  Without its "movraebpf: "
// prefix, for ReportWarning.
std::string FormatLossHint(uint64_t ullRecords, uint64_t ullLost, int32_t nPages);
extern const char kLostAtLeast[];
extern const char kLostNotReported[];
// The live status line's text, without any cursor control; no lost count
// when none is reported.
std::string FormatStatus(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped, double dRate,
                         LostCount lost = LostCount::kExact);

}  // namespace movra_cli

#endif
