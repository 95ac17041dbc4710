// One loaded object and the buffer its records arrive through: what both
// faces open, poll and close the same way.  Links stay with each face's own
// registry, whose keys differ.
#ifndef MOVRAEBPF_CORE_SESSION_H
#define MOVRAEBPF_CORE_SESSION_H

#include "core/event_reader.h"
#include "core/failure.h"
#include "event_map.h"

#include <bpf/libbpf.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace movra::core {

struct EventPlan {
    // The map to read.  With bPick, ChooseEventMap()'s rule, and a ring
    // buffer is read as one.  Without bPick, the name is taken as it is and
    // perf_buffer__new() judges the map.
    std::string strMap;
    bool bPick = false;
    int nPages = 8;  // per CPU, for a perf buffer
    perf_buffer_sample_fn pfnSample = nullptr;
    perf_buffer_lost_fn pfnLost = nullptr;  // never called for a ring buffer
    void* pCtx = nullptr;
};

// Asks for unlimited locked memory, which kernels before 5.11 charge BPF
// maps to; a refusal is ignored.
void RaiseLockedMemoryLimit();

// What Load() makes of an object file.
struct LoadPlan {
    std::string strPath;  // names the object; opened unless pImage is set
    // The file's bytes, read by the caller: then strPath is not opened.
    const std::string* pImage = nullptr;
    std::vector<std::string> vecPrograms;  // to load; empty: all of them
    // Programs that must be in the object too, for a face's own use.
    std::vector<std::string> vecNamed;
    // NAME and VALUE of globals set before load (src/globals).
    std::vector<std::pair<std::string, std::string>> vecGlobals;
    // Called on every program once the checks pass, before load: where a
    // face prepares what it will attach in its own way.
    std::function<void(bpf_program*)> fnBeforeLoad;
};

class Session {
public:
    Session() = default;
    // Closing is explicit: a singleton removed while working keeps its
    // handles open, as hosts were promised.
    ~Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Checks the file before libbpf parses it, opens it, leaves out the
    // programs not asked for, sets its globals and loads it.
    bool Load(const LoadPlan& plan, Failure& failure);
    bool OpenEvents(const EventPlan& plan, Failure& failure);

    bpf_object* Object() const { return m_pObj; }
    // Null for a name with a NUL byte, which libbpf would cut short.
    bpf_program* FindProgram(const std::string& strName) const;
    bpf_map* FindMap(const std::string& strName) const;
    // "a, b" for the reasons that list them.
    std::string ProgramNames() const;
    std::string MapNames() const;

    // libbpf's result; -1 with no buffer.  A callback inside it may Close()
    // the session: what the poll is reading is freed once the poll is over.
    int Poll(int nTimeoutMs);
    // Inside Poll(), on whichever thread: a callback is running.
    bool Polling() const { return m_nPolling > 0; }
    // What OpenEvents() opened.
    EventMapKind EventsKind() const { return m_eEventsKind; }

    // The buffer goes before the object whose map it reads.  Inside Poll()
    // the session is closed at once, and its handles freed when the
    // outermost Poll() returns.
    void Close();

private:
    bool PickEventMap(const EventPlan& plan, bpf_map*& pMap, EventMapKind& kind,
                      Failure& failure) const;

    bpf_object* m_pObj = nullptr;
    // Owned, and freed by Close() only (see the destructor).
    EventReader* m_pEvents = nullptr;
    EventMapKind m_eEventsKind = EventMapKind::kPerfBuffer;
    int m_nPolling = 0;
    // Closed inside a poll, waiting for it to end: buffer, then object.
    std::vector<std::pair<EventReader*, bpf_object*>> m_vecRetired;
};

}  // namespace movra::core

#endif
