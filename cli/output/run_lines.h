// The run's own lines: the summary and the status line's text.  Record
// lines are the sinks' business (sink_text.h, sink_json.h).
#ifndef MOVRA_CLI_RUN_LINES_H
#define MOVRA_CLI_RUN_LINES_H

#include <cstdint>
#include <string>

namespace movra_cli {

// What the lost count of a run can say.
enum class LostCount {
    kExact,
    kAtLeast,      // a buffer filled up: the kernel reports a loss only ahead of a later record
    kNotReported,  // a ring buffer counts none
};

// "movraebpf: R records, L lost, X records/s in S s", with ", D dropped"
// after the lost when records were received but could not be written,
// kLostAtLeast at the end when L may fall short of what the kernel lost,
// and kLostNotReported in place of "L lost" for a ring buffer.
std::string FormatSummary(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped, double dSeconds,
                          LostCount lost = LostCount::kExact);
extern const char kLostAtLeast[];
extern const char kLostNotReported[];
// The live status line's text, without any cursor control; no lost count
// when none is reported.
std::string FormatStatus(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped, double dRate,
                         LostCount lost = LostCount::kExact);

}  // namespace movra_cli

#endif
