#include "probes/probe_arming.h"

#include "process/report.h"

#include <movraebpf/probes.h>

#include <cerrno>
#include <set>
#include <string>
#include <tuple>

namespace movra_cli {
namespace {

bool WriteMaps(movra::Probes& probes, const RunOptions& opts)
{
    for (const MapSet& set : opts.sets) {
        const movra::Status st =
            probes.UpdateMap(set.strMap, set.key.data(), set.key.size(), set.value.data(), set.value.size());
        if (!st) {
            ReportError(st.message());
            return false;
        }
    }
    return true;
}

bool EnablePrograms(movra::Probes& probes, const RunOptions& opts)
{
    for (const std::string& strProg : opts.progs) {
        const movra::Status st = probes.Enable(strProg);
        if (!st) {
            // libbpf found no attach point in the section name.
            ReportError(st.message() + (st.error() == EOPNOTSUPP
                                            ? " (its section names no attach point the kernel accepted; "
                                              "uprobe programs need --uprobe)"
                                            : ""));
            return false;
        }
    }
    return true;
}

// Placed where the resolver found them, through the file it holds open:
// the library does not look for them again.
bool EnableUprobes(movra::Probes& probes, const RunOptions& opts, const std::vector<ResolvedUprobe>& resolved)
{
    for (const ResolvedUprobe& probe : resolved) {
        movra::UprobeOptions where;
        where.retprobe = probe.uprobe.bRetprobe;
        where.pid = opts.nPid;
        const movra::Status st = probes.EnableUprobeAt(probe.uprobe.strProg, probe.strAttachPath, probe.ullOffset, where);
        if (!st) {
            // A descriptor's name says little: the file as it was found.
            ReportError(st.message() + (probe.strAttachPath != probe.strPath ? " (" + probe.strPath + ")" : ""));
            return false;
        }
    }
    return true;
}

}  // namespace

bool ArmProbes(movra::Probes& probes, const RunOptions& opts, const std::vector<ResolvedUprobe>& resolved)
{
    return WriteMaps(probes, opts) && EnablePrograms(probes, opts) && EnableUprobes(probes, opts, resolved);
}

std::size_t ProbeCount(const RunOptions& opts, const std::vector<ResolvedUprobe>& probes)
{
    // A probe asked for twice is on once: the library keeps one per key.
    std::set<std::string> progs(opts.progs.begin(), opts.progs.end());
    std::set<std::tuple<std::string, std::string, uint64_t>> uprobes;
    for (const ResolvedUprobe& probe : probes) {
        uprobes.emplace(probe.uprobe.strProg, probe.strPath, probe.ullOffset);
    }
    return progs.size() + uprobes.size();
}

}  // namespace movra_cli
