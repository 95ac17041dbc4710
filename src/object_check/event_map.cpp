#include "event_map.h"

#include <bpf/libbpf.h>

namespace movra {
namespace {

std::string TypeName(bpf_map_type eType)
{
    const char* psz = libbpf_bpf_map_type_str(eType);
    return psz != nullptr ? psz : "unknown (" + std::to_string(eType) + ")";
}

// pMap is set in the result only when the map exists and its type is usable; on a wrong type
// strType is still filled in for the message.
EventMapChoice Named(bpf_map* pMap, const std::string& strName)
{
    EventMapChoice choice;
    choice.strName = strName;
    if (pMap == nullptr) {
        choice.problem = EventMapChoice::Problem::kNoSuchMap;
        return choice;
    }
    choice.strType = TypeName(bpf_map__type(pMap));
    if (!EventMapKindOf(bpf_map__type(pMap), choice.kind)) {
        choice.problem = EventMapChoice::Problem::kWrongType;
        return choice;
    }
    choice.pMap = pMap;
    return choice;
}

}  // namespace

bool EventMapKindOf(int nMapType, EventMapKind& kind)
{
    switch (nMapType) {
    case BPF_MAP_TYPE_PERF_EVENT_ARRAY:
        kind = EventMapKind::kPerfBuffer;
        return true;
    case BPF_MAP_TYPE_RINGBUF:
        kind = EventMapKind::kRingBuffer;
        return true;
    default:
        return false;
    }
}

EventMapChoice ChooseEventMap(const bpf_object* pObj, const std::string& strAsked)
{
    // A name with a NUL byte names no map: libbpf would read it up to the NUL.
    if (!strAsked.empty()) {
        const bool bNul = strAsked.find('\0') != std::string::npos;
        return Named(bNul ? nullptr : bpf_object__find_map_by_name(pObj, strAsked.c_str()),
                     strAsked);
    }
    if (bpf_map* pMap = bpf_object__find_map_by_name(pObj, kEventMapName)) {
        return Named(pMap, kEventMapName);
    }
    EventMapChoice choice;
    bpf_map* pEach = nullptr;
    bpf_object__for_each_map(pEach, pObj)
    {
        EventMapKind kind;
        if (EventMapKindOf(bpf_map__type(pEach), kind)) {
            choice.vecCandidates.push_back(bpf_map__name(pEach));
            choice.pMap = pEach;
        }
    }
    if (choice.vecCandidates.size() == 1) {
        return Named(choice.pMap, choice.vecCandidates.front());
    }
    choice.pMap = nullptr;
    choice.problem = choice.vecCandidates.empty() ? EventMapChoice::Problem::kNoCandidate
                                                  : EventMapChoice::Problem::kSeveral;
    return choice;
}

}  // namespace movra
