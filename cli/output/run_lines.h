// The run's own lines: the summary and the status line's text.  Record
// lines are the sinks' business (sink_text.h, sink_json.h).
#ifndef MOVRA_CLI_RUN_LINES_H
#define MOVRA_CLI_RUN_LINES_H

#include <cstdint>
#include <string>

namespace movra_cli {

// "movraebpf: R records, L lost, X records/s in S s", with ", D dropped"
// after the lost when records were received but could not be written, and
// kLostAtLeast at the end when L may fall short of what the kernel lost.
std::string FormatSummary(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped, double dSeconds,
                          bool bLostMayBeShort = false);
extern const char kLostAtLeast[];
// The live status line's text, without any cursor control.
std::string FormatStatus(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped, double dRate);

}  // namespace movra_cli

#endif
