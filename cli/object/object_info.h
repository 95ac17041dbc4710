// What a BPF object file holds, read without loading it: no kernel, no
// rights needed.  The file is checked before libbpf parses it.
#ifndef MOVRA_CLI_OBJECT_INFO_H
#define MOVRA_CLI_OBJECT_INFO_H

#include "event_map.h"
#include "globals.h"
#include "object/attach_point.h"
#include "object/record_plan.h"
#include "object/record_types.h"

#include <cstdint>
#include <string>
#include <vector>

struct bpf_object;

namespace movra_cli {

using movra::kEventMapName;

struct ProgramInfo {
    std::string strName;
    std::string strSection;
    std::string strType;  // libbpf's name for the program type
    AttachPoint attach;
};

// A map as the object file declares it; not the library's movra::MapInfo,
// which describes one loaded.
struct ObjectMapInfo {
    std::string strName;
    std::string strType;  // libbpf's name for the map type
    uint32_t uKeySize = 0;
    uint32_t uValueSize = 0;
    uint32_t uMaxEntries = 0;
    bool bEventMap = false;      // the one run reads without --events
    bool bEventMapType = false;  // and of a type it can read records from
};

struct ObjectInfo {
    std::vector<ProgramInfo> programs;
    std::vector<ObjectMapInfo> maps;
    // Which map run reads without --events, or why none (pMap is not kept).
    movra::EventMapChoice events;
    // What run --const sets, with the values in the file.
    std::vector<movra::GlobalValue> globals;
    std::vector<RecordType> types;
    // For each of types, the members its records would be decoded without.
    std::vector<std::vector<DroppedMember>> dropped;
    // For each of types, the fields --count-by can name (point.x), in order.
    std::vector<std::vector<std::string>> fields;
};

// False with strError (naming the file) when it is not a BPF object or
// libbpf cannot parse it.
bool ReadObjectInfo(const std::string& strPath, ObjectInfo& info, std::string& strError);

// The object's maps, as list shows them, the one chosen by events marked.
std::vector<ObjectMapInfo> MapsOf(const bpf_object* pObj, const movra::EventMapChoice& events);

// Why no map of the object can be read for records ("" when one can):
// "no map is named perf_event_array_map, and ...", "several maps ...".
std::string EventMapProblem(const movra::EventMapChoice& events);

// Why an event map of uMaxEntries entries (0: libbpf sizes it) misses
// records on a machine with nCpus CPUs; "" when it does not.
std::string EventMapCpuNote(const std::string& strMap, uint32_t uMaxEntries, int nCpus);

}  // namespace movra_cli

#endif
