/*
 * Checks what the command line names against the opened BPF object, so that mistakes are reported
 * before loading. CheckOptionsAgainstObject first settles the event map through ChooseEvents, then
 * checks programs, map settings and dumps, and last writes the constants into the object. bOk
 * links the steps: once one fails, the later checks are skipped and strError keeps that failure's
 * message. Filter support and program names are collected at the end in either case, so the return
 * value alone tells whether the options passed.
 */
#include "run/options_check.h"

#include "globals.h"
#include "listed.h"
#include "object_file.h"
#include "object_names.h"
#include "object/attach_point.h"
#include "object/object_info.h"
#include "probes/map_set.h"
#include "process/report.h"
#include "run/tracepoints.h"

#include <bpf/libbpf.h>

namespace movra_cli {
namespace {

// Callers append this straight after the object's path, so the separator has to come from ItHas.
std::string ProgramsOf(const bpf_object* pObj)
{
    return movra::ItHas(movra::ProgramNamesOf(pObj), "no programs");
}

std::string MapList(const bpf_object* pObj)
{
    return movra::ItHas(movra::MapNamesOf(pObj), "no maps");
}

// Maps that hand out no entries to a walk from user space.
bool Walkable(bpf_map_type eType)
{
    switch (eType) {
    case BPF_MAP_TYPE_PERF_EVENT_ARRAY:
    case BPF_MAP_TYPE_RINGBUF:
    case BPF_MAP_TYPE_USER_RINGBUF:
    case BPF_MAP_TYPE_QUEUE:
    case BPF_MAP_TYPE_STACK:
    case BPF_MAP_TYPE_BLOOM_FILTER:
        return false;
    default:
        // A type not listed above passes here, so a dump of it is refused, if at all, only when
        // the map is described or read.
        return true;
    }
}

// Which map the records come through: --events, or the rule the library
// applies, said before anything is loaded.
bool ChooseEvents(const RunOptions& opts, bpf_object* pObj, EventSource& events,
                  std::string& strError)
{
    // An empty strEvents leaves the choice to the library's rule; a name given with --events is
    // looked up instead.
    const movra::EventMapChoice choice = movra::ChooseEventMap(pObj, opts.strEvents);
    using Problem = movra::EventMapChoice::Problem;
    switch (choice.problem) {
    case Problem::kNone:
        break;
    case Problem::kNoSuchMap:
        strError = "--events: no map '" + choice.strName + "' in " + opts.strObject + MapList(pObj);
        return false;
    case Problem::kSeveral:
        strError = opts.strObject + ": " + EventMapProblem(choice) + ": name one with --events";
        return false;
    default:
        // The hint about the header is for a run that left the choice open; with --events the user
        // has already named a map.
        strError =
            opts.strObject + ": " + EventMapProblem(choice) + ", so the library cannot start it" +
            MapList(pObj) +
            (opts.strEvents.empty() ? " (#include <movraebpf.bpf.h> declares the event map)" : "");
        return false;
    }
    events.strMap = choice.strName;
    events.kind = choice.kind;
    const uint32_t uEntries = bpf_map__max_entries(choice.pMap);
    if (choice.kind == movra::EventMapKind::kRingBuffer) {
        // For a ring buffer max_entries is its size in bytes, not a count of records: 262144 means
        // 256 KiB. uRingBytes is not touched for the other kind.
        events.uRingBytes = uEntries;
        if (opts.bPagesGiven) {
            ReportWarning("--pages does not apply to the ring buffer " + choice.strName +
                          ": its size is the map's own (" + std::to_string(uEntries) + " bytes)");
        }
        return true;
    }
    // Reached only when the map is not a ring buffer. There max_entries is a number of per-CPU
    // slots, which is why it is compared with the possible CPUs, not just those online.
    const std::string strCpuNote =
        EventMapCpuNote(choice.strName, uEntries, libbpf_num_possible_cpus());
    if (!strCpuNote.empty()) {
        ReportWarning(strCpuNote);
    }
    return true;
}

}  // namespace

bool CheckOptionsAgainstObject(RunOptions& opts, const movra::CheckedObject& object,
                               EventSource& events, std::vector<std::string>& vecPrograms,
                               FilterSupport& filter, std::string& strError)
{
    // Globals are set on the command's own opened copy, never loaded; the
    // library opens its own from the same bytes.
    bpf_object* pObj = object.Object();
    // The library would find out only after loading.
    bool bOk = ChooseEvents(opts, pObj, events, strError);
    // One list for both kinds of program, the --prog names first and the uprobes' after them. The
    // index arithmetic below relies on that order.
    std::vector<std::string> names = opts.progs;
    for (const UprobeArg& uprobe : opts.uprobes) {
        names.push_back(uprobe.strProg);
    }
    for (size_t i = 0; bOk && i < names.size(); ++i) {
        // The first program that fails ends the loop, since bOk is part of its condition; the
        // continue statements only skip the rest of the pass.
        const bpf_program* pProg = bpf_object__find_program_by_name(pObj, names[i].c_str());
        if (pProg == nullptr) {
            strError = "no program '" + names[i] + "' in " + opts.strObject + ProgramsOf(pObj);
            bOk = false;
            continue;
        }
        // The kernel would refuse a program of another kind with a bare EINVAL.
        const std::string strSection = bpf_program__section_name(pProg);
        // With two --prog names, i = 0 and 1 are theirs, and i = 3 is opts.uprobes[3 - 2], the
        // second uprobe.
        const bool bByName = i < opts.progs.size();
        const std::string strOption =
            bByName ? "--prog"
                    : (opts.uprobes[i - opts.progs.size()].bRetprobe ? "--uretprobe" : "--uprobe");
        // libbpf returns null for a type it has no name for, and a std::string must not be built
        // from null.
        const char* pszType = libbpf_bpf_prog_type_str(bpf_program__type(pProg));
        // This also empties strError when the placement is fine, which loses nothing: the loop
        // runs only while no check has failed.
        strError = PlacementProblem(strOption, names[i], strSection,
                                    pszType != nullptr ? pszType : "unknown");
        if (!strError.empty()) {
            bOk = false;
            continue;
        }
        // Programs by name attach where their section says; uprobes need no tracefs.
        const AttachPoint point = AttachPointOf(strSection);
        const std::string strProblem =
            bByName && point.strKind == "tracepoint" ? TracepointProblem(point.strTarget) : "";
        if (!strProblem.empty()) {
            strError = "cannot attach program '" + names[i] + "' to tracepoint " + point.strTarget +
                       ": " + strProblem;
            bOk = false;
        }
    }
    for (size_t i = 0; bOk && i < opts.sets.size(); ++i) {
        MapSet& set = opts.sets[i];
        const bpf_map* pMap = bpf_object__find_map_by_name(pObj, set.strMap.c_str());
        if (pMap == nullptr) {
            strError = "no map '" + set.strMap + "' in " + opts.strObject + MapList(pObj);
            bOk = false;
        } else {
            // The key and value sizes come from the object's own map definition, and the CPU count
            // is passed for maps that hold one value per CPU.
            bOk = LayOutMapSet(set, bpf_map__type(pMap), bpf_map__key_size(pMap),
                               bpf_map__value_size(pMap), libbpf_num_possible_cpus(), strError);
        }
    }
    for (size_t i = 0; bOk && i < opts.dumps.size(); ++i) {
        const bpf_map* pMap = bpf_object__find_map_by_name(pObj, opts.dumps[i].c_str());
        if (pMap == nullptr) {
            strError =
                "--dump: no map '" + opts.dumps[i] + "' in " + opts.strObject + MapList(pObj);
            bOk = false;
        } else if (!Walkable(bpf_map__type(pMap))) {
            const char* pszType = libbpf_bpf_map_type_str(bpf_map__type(pMap));
            strError = "--dump: map '" + opts.dumps[i] + "' is a " +
                       (pszType ? pszType : "unknown") + " map, whose entries cannot be read";
            bOk = false;
        }
    }
    movra::GlobalReason why;
    // bOk is tested first, so no global is written once an earlier check has failed. The message
    // shows NAME=VALUE, or the name alone when the reason carries no value.
    if (bOk && !movra::SetGlobals(pObj, opts.consts, why)) {
        strError = "--const " + why.strName + (why.strValue.empty() ? "" : "=" + why.strValue) +
                   ": " + movra::FormatGlobalReason(why);
        bOk = false;
    }
    // Read after the constants are set, so it sees the object with their values in place.
    filter = ReadFilterSupport(pObj);
    vecPrograms.clear();
    bpf_program* pProg = nullptr;
    bpf_object__for_each_program(pProg, pObj)
    {
        vecPrograms.push_back(bpf_program__name(pProg));
    }
    return bOk;
}

}  // namespace movra_cli
