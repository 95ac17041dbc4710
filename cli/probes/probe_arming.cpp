#include "probes/probe_arming.h"

#include "process/report.h"

#include <movraebpf/probes.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace movra_cli {
namespace {

bool WriteMaps(movra::Probes& probes, const RunOptions& opts)
{
    for (const MapSet& set : opts.sets) {
        const movra::Status st = probes.UpdateMap(set.strMap, set.key.data(), set.key.size(),
                                                  set.value.data(), set.value.size());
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
            ReportError(st.message() +
                        (st.error() == EOPNOTSUPP
                             ? " (its section names no attach point the kernel accepted; "
                               "uprobe programs need --uprobe)"
                             : ""));
            return false;
        }
    }
    return true;
}

// Points into the resolved vector, which must outlive the group and not be resized meanwhile.
struct UprobeGroup {
    const ResolvedUprobe* pFirst = nullptr;
    std::vector<const ResolvedUprobe*> members;
};

// The groups in the order of their first probe.
std::vector<UprobeGroup> Groups(const std::vector<ResolvedUprobe>& resolved)
{
    std::vector<UprobeGroup> groups;
    std::map<std::tuple<std::string, std::string, bool>, std::size_t> index;
    for (const ResolvedUprobe& probe : resolved) {
        const auto key =
            std::make_tuple(probe.uprobe.strProg, probe.strAttachPath, probe.uprobe.bRetprobe);
        const auto [it, bNew] = index.emplace(key, groups.size());
        if (bNew) {
            groups.push_back(UprobeGroup{&probe, {}});
        }
        groups[it->second].members.push_back(&probe);
    }
    return groups;
}

// Placed where the resolver found them, through the file it holds open:
// the library does not look for them again, and the kernel gets the file
// that was read whatever has been renamed over its name since.  All that
// names the probes is made before the first goes in; after it, the loop
// only files integers, since the run may probe what it would call.
bool EnableUprobes(movra::Probes& probes, const RunOptions& opts,
                   const std::vector<ResolvedUprobe>& resolved, ProbeNames& names,
                   ArmedUprobes& armed)
{
    const std::vector<UprobeGroup> groups = Groups(resolved);
    names.Reserve(resolved.size());
    std::vector<std::vector<std::size_t>> staged(groups.size());
    std::vector<std::vector<uint64_t>> offsets(groups.size());
    std::vector<std::vector<uint64_t>> cookies(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const ResolvedUprobe* pProbe : groups[g].members) {
            staged[g].push_back(
                names.Stage(ProbeName(pProbe->strPath, pProbe->strSymbol, pProbe->ullOffset)));
            offsets[g].push_back(pProbe->ullOffset);
        }
        cookies[g].reserve(offsets[g].size());
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const ResolvedUprobe& first = *groups[g].pFirst;
        movra::UprobeOptions where;
        where.retprobe = first.uprobe.bRetprobe;
        where.pid = opts.nPid;
        where.fd = first.pFile ? first.pFile->Fd() : -1;
        const std::string& strFile = first.pFile ? first.strPath : first.strAttachPath;
        const movra::Status st =
            probes.EnableUprobesAt(first.uprobe.strProg, strFile, offsets[g], where, &cookies[g]);
        if (!st) {
            ReportError(st.message());
            return false;
        }
        uint64_t ullPlaced = 0;
        std::size_t nOn = 0;
        for (std::size_t i = 0; i < cookies[g].size() && i < staged[g].size(); ++i) {
            if (cookies[g][i] == 0) {
                continue;  // refused; the library said why
            }
            names.Assign(cookies[g][i], staged[g][i]);
            ++armed.nPlaced;
            ++nOn;
            ullPlaced = ullPlaced == 0 ? cookies[g][i] : ullPlaced;
        }
        // One call's probes share their kind of link.
        movra::UprobeSite site;
        const bool bOneEach =
            ullPlaced != 0 && probes.LookupCookie(ullPlaced, site) && !site.multi_link;
        if (bOneEach) {
            armed.nOneLinkEach += nOn;
        }
        if (offsets[g].size() > 1) {
            armed.groups.push_back(ArmedGroup{first.uprobe.strProg, first.strPath, nOn,
                                              offsets[g].size() - nOn, !bOneEach});
        }
    }
    return true;
}

}  // namespace

std::string GroupLine(const ArmedGroup& group, bool bVerbose)
{
    std::string strLine = group.strProg + ": " + std::to_string(group.nOn) + " probe" +
                          (group.nOn == 1 ? "" : "s") + " on in " + group.strPath;
    if (group.nOn != 0) {
        strLine += group.bMulti ? " (one multi link)" : " (one link each)";
    }
    if (group.nRefused != 0) {
        strLine += "; " + std::to_string(group.nRefused) + " refused by the kernel";
        if (!bVerbose) {
            strLine += " (-v says why)";
        }
    }
    return strLine;
}

std::vector<std::string> ProgramsPlacedMany(const RunOptions& opts,
                                            const std::vector<ResolvedUprobe>& resolved)
{
    std::map<std::string, std::size_t> count;
    for (const ResolvedUprobe& probe : resolved) {
        ++count[probe.uprobe.strProg];
    }
    std::vector<std::string> many;
    for (const auto& [strProg, n] : count) {
        // A program loaded for multi links takes no link at its section.
        if (n > 1 && std::find(opts.progs.begin(), opts.progs.end(), strProg) == opts.progs.end()) {
            many.push_back(strProg);
        }
    }
    return many;
}

bool ArmProbes(movra::Probes& probes, const RunOptions& opts,
               const std::vector<ResolvedUprobe>& resolved, ProbeNames& names, ArmedUprobes& armed)
{
    armed = ArmedUprobes();
    return WriteMaps(probes, opts) && EnablePrograms(probes, opts) &&
           EnableUprobes(probes, opts, resolved, names, armed);
}

std::size_t ProbeCount(const RunOptions& opts, const ArmedUprobes& armed)
{
    // A program asked for twice is on once: the library keeps one per name.
    std::set<std::string> progs(opts.progs.begin(), opts.progs.end());
    // With progs a, a, b and 3 uprobes placed, the count is 2 + 3 = 5.
    return progs.size() + armed.nPlaced;
}

}  // namespace movra_cli
