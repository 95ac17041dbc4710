// Which map an object's records arrive through: one name and one rule for
// the library and the command alike.
#ifndef MOVRA_OBJECT_CHECK_EVENT_MAP_H
#define MOVRA_OBJECT_CHECK_EVENT_MAP_H

#include <string>
#include <vector>

struct bpf_map;
struct bpf_object;

namespace movra {

inline constexpr char kEventMapName[] = "perf_event_array_map";

enum class EventMapKind {
    kPerfBuffer,  // BPF_MAP_TYPE_PERF_EVENT_ARRAY: a buffer per CPU, losses counted
    kRingBuffer,  // BPF_MAP_TYPE_RINGBUF: one buffer for all CPUs, losses not told
};

struct EventMapChoice {
    enum class Problem {
        kNone,
        kNoSuchMap,    // strName is not in the object
        kWrongType,    // strName is neither kind; strType says what it is
        kNoCandidate,  // nothing asked for, and no map of either kind
        kSeveral,      // nothing asked for, and vecCandidates are all event maps
    };
    Problem problem = Problem::kNone;
    bpf_map* pMap = nullptr;
    EventMapKind kind = EventMapKind::kPerfBuffer;
    std::string strName;  // the map chosen, or the one asked for
    std::string strType;  // libbpf's name for its type
    std::vector<std::string> vecCandidates;
};

// strAsked when given; else the map named kEventMapName, whatever its type
// (a wrong one is refused, not passed over); else the object's only perf
// event array or ring buffer.  Opened objects will do: nothing is loaded.
EventMapChoice ChooseEventMap(const bpf_object* pObj, const std::string& strAsked);

// Whether records can be read from a map of this type, and how.
bool EventMapKindOf(int nMapType, EventMapKind& kind);

}  // namespace movra

#endif
