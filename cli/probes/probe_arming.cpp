#include "probes/probe_arming.h"

#include "movraebpf.h"
#include "output/output_format.h"
#include "run/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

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

// Why the kernel or libbpf refused a program: libbpf leaves the reason in
// errno.  No errno, or EOPNOTSUPP, means libbpf found no attach point in
// the section name.
std::string AttachRefusal(int nErrno)
{
    if (nErrno == 0 || nErrno == EOPNOTSUPP) {
        return " (its section names no attach point the kernel accepted; uprobe programs need "
               "--uprobe)";
    }
    return std::string(": ") + std::strerror(nErrno);
}

bool EnablePrograms(IEbpfInterfaceBase* pModule, const RunOptions& opts)
{
    for (const std::string& strProg : opts.progs) {
        errno = 0;
        bool bOk = pModule->SetEventEnableByName(strProg, true);
        const int nErrno = errno;  // before the flush can change it
        std::fflush(stdout);
        if (!bOk) {
            ReportError("cannot attach program '" + strProg + "'" + AttachRefusal(nErrno));
            return false;
        }
    }
    return true;
}

bool EnableUprobes(IEbpfInterfaceBase* pModule, const RunOptions& opts,
                   const std::vector<ResolvedProbe>& probes)
{
    for (const ResolvedProbe& probe : probes) {
        bool bOk = pModule->SetUprobeEventV2(probe.uprobe.strProg, probe.strAttachPath, probe.ullOffset,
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
    // A probe asked for twice is on once: the library keeps one per key.
    std::set<std::string> progs(opts.progs.begin(), opts.progs.end());
    std::set<std::tuple<std::string, std::string, uint64_t>> uprobes;
    for (const ResolvedProbe& probe : probes) {
        uprobes.emplace(probe.uprobe.strProg, probe.strPath, probe.ullOffset);
    }
    return progs.size() + uprobes.size();
}

}  // namespace movra_cli
