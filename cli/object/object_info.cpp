/*
 * Opens a BPF object file without loading it and gathers what it declares: programs, maps,
 * globals, record types and the choice of event map. ReadObjectInfo drives this and has MapsOf
 * list the maps. EventMapProblem and EventMapCpuNote turn a choice or a CPU count into a sentence,
 * or an empty string when there is nothing to tell. The libbpf handles are used only while the
 * local object is open.
 */
#include "object/object_info.h"

#include "listed.h"
#include "object_file.h"

#include <bpf/libbpf.h>

namespace movra_cli {
namespace {

// libbpf returns null for a type number it has no name for; the number is then shown, as in
// "unknown (99)".
std::string OrUnknown(const char* psz, unsigned uValue)
{
    return psz != nullptr ? psz : "unknown (" + std::to_string(uValue) + ")";
}

}  // namespace

// When the file cannot be opened, info keeps its former content, since it is reset only after Open
// succeeds.
bool ReadObjectInfo(const std::string& strPath, ObjectInfo& info, std::string& strError)
{
    std::string strWhy;
    movra::CheckedObject object;
    if (!object.Open(strPath, strWhy)) {
        strError = strPath + ": " + strWhy;
        return false;
    }
    bpf_object* pObj = object.Object();
    info = ObjectInfo();
    bpf_program* pProg = nullptr;
    bpf_object__for_each_program(pProg, pObj)
    {
        ProgramInfo prog;
        prog.strName = bpf_program__name(pProg);
        prog.strSection = bpf_program__section_name(pProg);
        const bpf_prog_type eType = bpf_program__type(pProg);
        prog.strType = OrUnknown(libbpf_bpf_prog_type_str(eType), eType);
        prog.attach = AttachPointOf(prog.strSection);
        info.programs.push_back(std::move(prog));
    }
    info.events = movra::ChooseEventMap(pObj, "");
    // Needs the choice made just before, as the event map is marked by comparing names with it.
    info.maps = MapsOf(pObj, info.events);
    info.events.pMap = nullptr;  // closed with the object
    info.globals = movra::ReadGlobals(pObj);
    info.types = ListRecordTypes(bpf_object__btf(pObj));
    // Every pass adds one entry to dropped and one to fields, so index i means the same type in
    // all three lists. A type that cannot be compiled gets empty entries.
    for (const RecordType& type : info.types) {
        RecordPlan plan;
        PlanError why;
        const bool bPlanned = plan.Compile(bpf_object__btf(pObj), type.uId, why);
        info.dropped.push_back(bPlanned ? plan.Dropped() : std::vector<DroppedMember>());
        std::vector<std::string> fields;
        for (const RecordPlan::Column& column :
             bPlanned ? plan.Columns() : std::vector<RecordPlan::Column>()) {
            if (column.eKind != RecordPlan::Column::kArray) {
                fields.push_back(column.strName);
            }
        }
        info.fields.push_back(std::move(fields));
    }
    return true;
}

std::vector<ObjectMapInfo> MapsOf(const bpf_object* pObj, const movra::EventMapChoice& events)
{
    std::vector<ObjectMapInfo> maps;
    bpf_map* pMap = nullptr;
    bpf_object__for_each_map(pMap, pObj)
    {
        ObjectMapInfo map;
        map.strName = bpf_map__name(pMap);
        const bpf_map_type eType = bpf_map__type(pMap);
        map.strType = OrUnknown(libbpf_bpf_map_type_str(eType), eType);
        map.uKeySize = bpf_map__key_size(pMap);
        map.uValueSize = bpf_map__value_size(pMap);
        map.uMaxEntries = bpf_map__max_entries(pMap);
        // A wrong type is marked too: the name made it the event map.
        using Problem = movra::EventMapChoice::Problem;
        map.bEventMap =
            (events.problem == Problem::kNone || events.problem == Problem::kWrongType) &&
            map.strName == events.strName;
        // A hash map bearing the event map's name has bEventMap set but not this.
        map.bEventMapType = map.bEventMap && events.problem == Problem::kNone;
        maps.push_back(std::move(map));
    }
    return maps;
}

std::string EventMapProblem(const movra::EventMapChoice& events)
{
    using Problem = movra::EventMapChoice::Problem;
    std::string strList;
    for (const std::string& strName : events.vecCandidates) {
        movra::AppendListed(strList, strName);
    }
    // There is no default, so a compiler can warn of an enumerator left out. kNone goes on to the
    // empty string at the end.
    switch (events.problem) {
    case Problem::kNone:
        break;
    case Problem::kNoSuchMap:
        return "no map is named " + events.strName;
    case Problem::kWrongType:
        return events.strName + " is of type " + events.strType +
               ", not perf_event_array or ringbuf";
    case Problem::kNoCandidate:
        return std::string("no map is named ") + kEventMapName +
               ", and none is a perf_event_array or ringbuf";
    case Problem::kSeveral:
        return "several maps could hold its records (" + strList + "), and none is named " +
               kEventMapName;
    }
    return "";
}

std::string EventMapCpuNote(const std::string& strMap, uint32_t uMaxEntries, int nCpus)
{
    // The buffer has a ring per entry only; the kernel refuses a record from
    // any other CPU before it counts as lost.
    if (uMaxEntries == 0 || nCpus <= 0 || uMaxEntries >= static_cast<uint32_t>(nCpus)) {
        // nCpus is tested before the cast, which would turn a negative count into a huge one and
        // bring up the note.
        return "";
    }
    // CPUs count from 0, so the entry count is also the first CPU left out: 4 entries on 8 CPUs
    // serve 0 to 3, and the note names CPU 4 and above.
    return strMap + " has " + std::to_string(uMaxEntries) +
           (uMaxEntries == 1 ? " entry" : " entries") + " for " + std::to_string(nCpus) +
           " CPUs: records written on CPU " + std::to_string(uMaxEntries) +
           " and above are dropped, and not counted as lost (leave max_entries unset)";
}

}  // namespace movra_cli
