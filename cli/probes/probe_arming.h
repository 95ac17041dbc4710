// Switching the requested probes on, one step per kind, in the order the
// library must see them: map writes first, then programs by name, then
// uprobes.  A new probe kind adds its step here.
#ifndef MOVRA_CLI_PROBE_ARMING_H
#define MOVRA_CLI_PROBE_ARMING_H

#include "file_access.h"
#include "output/probe_names.h"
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
    std::string strPath;  // the file, for people
    std::string
        strAttachPath;  // the file, for the kernel (a /proc/self/fd name while pFile is open)
    std::shared_ptr<const movra::OpenFile> pFile;  // held until the probe is attached
    uint64_t ullOffset = 0;
    std::string strSymbol;  // the function matched; "" for a raw offset
};

// One group of many uprobes (a glob, say): told in one line, each of its
// probes only with -v.
struct ArmedGroup {
    std::string strProg;
    std::string strPath;
    std::size_t nOn = 0;
    std::size_t nRefused = 0;
    bool bMulti = false;
};

// What ArmProbes placed of the uprobes.
struct ArmedUprobes {
    std::size_t nPlaced = 0;         // those the kernel refused are left out
    std::size_t nOneLinkEach = 0;    // of them, those that come off one link at a time
    std::vector<ArmedGroup> groups;  // those of more than one probe
};

// "on_call: 3513 probes on in /usr/lib/libc.so.6 (one multi link); 2 refused"
std::string GroupLine(const ArmedGroup& group, bool bVerbose);

// The programs that place more than one uprobe, so that the library loads
// them for multi links: all but those --prog attaches at their section.
std::vector<std::string> ProgramsPlacedMany(const RunOptions& opts,
                                            const std::vector<ResolvedUprobe>& resolved);

// Each (program, file, entry or return) group of uprobes goes on in one
// call; each placed probe's cookie is named in names.  Reports the first
// failure itself, with the library's reason, and returns false; whatever
// was switched on stays on for Stop() to take down.
bool ArmProbes(movra::Probes& probes, const RunOptions& opts,
               const std::vector<ResolvedUprobe>& resolved, ProbeNames& names, ArmedUprobes& armed);

// How many probes are on: each program once, however often it was asked
// for, and each uprobe placed.
std::size_t ProbeCount(const RunOptions& opts, const ArmedUprobes& armed);

}  // namespace movra_cli

#endif
