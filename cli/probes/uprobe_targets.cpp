#include "probes/uprobe_targets.h"

#include "listed.h"
#include "numbers.h"
#include "encoding/out_buffer.h"
#include "probe_target.h"
#include "probes/stop_time.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

namespace movra_cli {

bool ResolveUprobeTargets(const RunOptions& opts, std::vector<ResolvedUprobe>& out,
                          std::string& strError)
{
    std::vector<ResolvedUprobe> vecProbes;
    // Each file read once however many targets name it, and every probe in
    // it placed through the one descriptor read.
    movra::TargetFiles files;
    std::set<std::tuple<std::string, bool, std::string, uint64_t>> setPlaced;
    // A file reached by several names is handed to the kernel by one, so
    // that its probes of one program go on together.
    std::map<const movra::OpenFile*, std::string> mapAttach;
    for (const UprobeArg& uprobe : opts.uprobes) {
        movra::TargetRequest req;
        req.strFile = uprobe.strFile;
        req.strSymbol = uprobe.strSymbol;
        req.ullRawOffset = uprobe.ullOffset;
        req.nPid = opts.nPid;
        req.nMaxMatches = opts.nMaxProbes;
        movra::TargetResolution res;
        movra::ResolveReason why;
        if (!movra::ResolveTarget(req, res, why, files)) {
            strError = movra::FormatReason(why);
            return false;
        }
        if (!res.vecWarnings.empty()) {
            why.strFile = res.file.strPath;
            why.strDetail = res.vecWarnings.front() + "; not attaching";
            strError = movra::FormatReason(why);
            return false;
        }
        if (opts.bVerbose) {
            std::fprintf(
                stderr, "movraebpf: %s\n",
                Printable(uprobe.strFile + ": " + res.file.strPath + " (" + res.file.strHow + ")")
                    .c_str());
            for (const std::string& strNote : res.vecNotes) {
                std::fprintf(stderr, "movraebpf: note: %s\n", Printable(strNote).c_str());
            }
        }
        for (const movra::TargetMatch& m : res.vecMatches) {
            ResolvedUprobe probe;
            probe.uprobe = uprobe;
            probe.strPath = res.file.strPath;
            probe.strAttachPath =
                mapAttach.emplace(res.file.pOpened.get(), res.file.AttachPath()).first->second;
            probe.pFile = res.file.pOpened;
            probe.ullOffset = m.sym.ullOffset;
            probe.strSymbol = m.strSymbol;
            // Named twice (a glob and a name, two globs): the library keeps
            // one link per key, so one probe, counted once.
            if (!setPlaced
                     .emplace(uprobe.strProg, uprobe.bRetprobe, probe.strAttachPath,
                              probe.ullOffset)
                     .second) {
                if (opts.bVerbose) {
                    std::fprintf(stderr, "movraebpf: note: %s at %s:%s is already placed\n",
                                 Printable(uprobe.strProg).c_str(),
                                 Printable(probe.strPath).c_str(),
                                 movra::Hex(probe.ullOffset).c_str());
                }
                continue;
            }
            if (opts.bVerbose) {
                std::fprintf(stderr, "movraebpf: %s %s at %s:%s%s%s\n",
                             uprobe.bRetprobe ? "uretprobe" : "uprobe",
                             Printable(uprobe.strProg).c_str(), Printable(probe.strPath).c_str(),
                             movra::Hex(probe.ullOffset).c_str(), m.strSymbol.empty() ? "" : " ",
                             Printable(m.strSymbol).c_str());
            }
            vecProbes.push_back(std::move(probe));
        }
    }
    // Each glob is held to the limit on its own above; the run as a whole
    // is held to it too, since every probe costs.
    if (vecProbes.size() > opts.nMaxProbes) {
        strError = "the targets place " + std::to_string(vecProbes.size()) +
                   " uprobes, more than --max-probes " + std::to_string(opts.nMaxProbes) + " (" +
                   kProbeCost + "); narrow them or raise --max-probes";
        return false;
    }
    out = std::move(vecProbes);
    return true;
}

void ReportStopTime(size_t nProbes)
{
    const std::string strNote = StopTimeNote(nProbes);
    // Empty below kManyProbes: 49 print nothing, 50 print the line.
    if (!strNote.empty()) {
        std::fprintf(stderr, "movraebpf: %s\n", strNote.c_str());
    }
}

std::string DescribeTargets(const std::vector<ResolvedUprobe>& probes)
{
    std::vector<std::string> vecFiles;
    for (const ResolvedUprobe& probe : probes) {
        // Many probes may share a file; each path is kept once, in the order of first use.
        if (std::find(vecFiles.begin(), vecFiles.end(), probe.strPath) == vecFiles.end()) {
            vecFiles.push_back(probe.strPath);
        }
    }
    std::string str;
    for (const std::string& strFile : vecFiles) {
        movra::AppendListed(str, strFile);
    }
    // Without probes the prefix is left out too, so the caller can test for "".
    return str.empty() ? str : "uprobes in " + str;
}

}  // namespace movra_cli
