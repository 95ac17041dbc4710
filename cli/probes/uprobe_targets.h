// Where each --uprobe / --uretprobe goes: its file found and its offsets
// resolved by the resolver library, as `offset` and `symbols` see them.
#ifndef MOVRA_CLI_UPROBE_TARGETS_H
#define MOVRA_CLI_UPROBE_TARGETS_H

#include "probes/probe_arming.h"
#include "options/run_options.h"

#include <string>
#include <vector>

namespace movra_cli {

// One ResolvedUprobe per probe to place.  A target where a probe could not
// fire (another machine's code, a non-executable segment) is refused.
// With opts.bVerbose, says on stderr which file and offsets were chosen.
bool ResolveUprobeTargets(const RunOptions& opts, std::vector<ResolvedUprobe>& out,
                          std::string& strError);

// With many probes on in links of their own, says that stopping will take
// a while: the kernel detaches them one at a time, 100 ms or more each.
void ReportStopTime(size_t nOneLinkEach);

// "uprobes in FILE, FILE2": the files chosen, for the ready line; "" when
// there are no uprobes.
std::string DescribeTargets(const std::vector<ResolvedUprobe>& probes);

}  // namespace movra_cli

#endif
