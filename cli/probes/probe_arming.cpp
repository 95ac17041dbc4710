#include "probes/probe_arming.h"

#include "movraebpf.h"
#include "output/output_format.h"
#include "run/report.h"

#include <cstdio>

namespace movra_cli {
namespace {

// The library's own lines say what each step did; flushing after each
// keeps them in order with ours.
bool WriteMaps(IEbpfInterfaceBase* pModule, const RunOptions& opts)
{
    for (const MapSet& set : opts.sets) {
        bool bOk = pModule->UpdateMapValue(set.strMap, set.key.data(), set.value.data(), BPF_ANY);
        std::fflush(stdout);
        if (!bOk) {
            ReportError("cannot write map '" + set.strMap + "'");
            return false;
        }
    }
    return true;
}

bool EnablePrograms(IEbpfInterfaceBase* pModule, const RunOptions& opts)
{
    for (const std::string& strProg : opts.progs) {
        bool bOk = pModule->SetEventEnableByName(strProg, true);
        std::fflush(stdout);
        if (!bOk) {
            ReportError("cannot attach program '" + strProg +
                        "' (its section names no attach point the kernel accepted; uprobe "
                        "programs need --uprobe)");
            return false;
        }
    }
    return true;
}

bool EnableUprobes(IEbpfInterfaceBase* pModule, const RunOptions& opts,
                   const std::vector<ResolvedProbe>& probes)
{
    for (const ResolvedProbe& probe : probes) {
        bool bOk = pModule->SetUprobeEventV2(probe.uprobe.strProg, probe.strPath, probe.ullOffset,
                                             probe.uprobe.bRetprobe, opts.nPid, true, false);
        std::fflush(stdout);
        if (!bOk) {
            ReportError(std::string("cannot attach ") +
                        (probe.uprobe.bRetprobe ? "uretprobe" : "uprobe") + " '" +
                        probe.uprobe.strProg + "' at " + probe.strPath + ":" +
                        FormatHex(probe.ullOffset));
            return false;
        }
    }
    return true;
}

}  // namespace

bool ArmProbes(IEbpfInterfaceBase* pModule, const RunOptions& opts,
               const std::vector<ResolvedProbe>& probes)
{
    return WriteMaps(pModule, opts) && EnablePrograms(pModule, opts) &&
           EnableUprobes(pModule, opts, probes);
}

std::size_t ProbeCount(const RunOptions& opts, const std::vector<ResolvedProbe>& probes)
{
    return opts.progs.size() + probes.size();
}

}  // namespace movra_cli
