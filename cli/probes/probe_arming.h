// Switching the requested probes on, one step per kind, in the order the
// library must see them: map writes first, then programs by name, then
// uprobes.  A new probe kind adds its step here.
#ifndef MOVRA_CLI_PROBE_ARMING_H
#define MOVRA_CLI_PROBE_ARMING_H

#include "file_access.h"
#include "options/run_options.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace movra {
class Probes;
}

namespace movra_cli {

// A uprobe argument with its target file found and its offset known.
struct ResolvedUprobe {
    UprobeArg uprobe;
    std::string strPath;        // the file, for people
    std::string strAttachPath;  // the file, for the kernel (a /proc/self/fd name while pFile is open)
    std::shared_ptr<const movra::OpenFile> pFile;  // held until the probe is attached
    uint64_t ullOffset = 0;
};

// Reports the first failure itself, with the library's reason, and returns
// false; whatever was switched on stays on for Stop() to take down.
bool ArmProbes(movra::Probes& probes, const RunOptions& opts,
               const std::vector<ResolvedUprobe>& resolved);

// How many probes ArmProbes switches on: each program and each uprobe
// (program, file, offset) once, however often it was asked for.
std::size_t ProbeCount(const RunOptions& opts, const std::vector<ResolvedUprobe>& probes);

}  // namespace movra_cli

#endif
