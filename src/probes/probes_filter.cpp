// The Probes face's side of <movraebpf.bpf.h>'s process filter.
#include "probes/probes_impl.h"

#include "process_filter.h"

#include <bpf/libbpf.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace movra::detail {

// Puts the pid in the object's map, with bDescendants also the kernel offsets and the fork and
// exit programs, and writes kStateOn last. A failure on the way returns before that entry is
// written.
Status ProbesImpl::FilterProcess(int nPid, bool bDescendants)
{
    if (!m_bRunning) {
        return NotRunning();
    }
    if (nPid <= 0) {
        return Status::Error("FilterProcess: " + std::to_string(nPid) + " is not a process id",
                             EINVAL);
    }
    // Both maps are checked before anything is written. The loop leaves pMap at kTgidMap, which is
    // why kStateMap is looked up again further down.
    bpf_map* pMap = nullptr;
    for (const char* pszMap : {filter::kStateMap, filter::kTgidMap}) {
        if (!FindMap(pszMap, pMap)) {
            return Status::Error(m_options.object + " has no process filter (no map " + pszMap +
                                     "): build it with #include <movraebpf.bpf.h>",
                                 ENOENT);
        }
    }
    const uint32_t uTgid = static_cast<uint32_t>(nPid);
    const uint8_t uOne = 1;
    Status st = UpdateMap(filter::kTgidMap, &uTgid, sizeof uTgid, &uOne, sizeof uOne);
    if (st && bDescendants) {
        std::string strWhy;
        filter::TaskLayout layout;
        if (!filter::ReadTaskLayout(layout, strWhy)) {
            return Status::Error("cannot follow the children of process " + std::to_string(nPid) +
                                     ": " + strWhy,
                                 ENOTSUP);
        }
        std::vector<std::pair<uint32_t, uint64_t>> states = {
            {filter::kStateTgidOffset, layout.ullTgid}};
        // An object built with an older header has no room for these.
        FindMap(filter::kStateMap, pMap);
        // Strictly greater, because keys count from 0: a map of N entries ends at key N - 1.
        if (pMap != nullptr && bpf_map__max_entries(pMap) > filter::kStateLiveOffset) {
            states.insert(states.end(), {{filter::kStateSignalOffset, layout.ullSignal},
                                         {filter::kStateLiveOffset, layout.ullLive}});
        }
        // After the first failure the remaining steps are passed over, and st keeps that first
        // error.
        for (const auto& [uKey, ullValue] : states) {
            st = st ? UpdateMap(filter::kStateMap, &uKey, sizeof uKey, &ullValue, sizeof ullValue)
                    : st;
        }
        // Switched on only after the offsets are in the map. Switch accepts a program that is on
        // already, so a second call for another pid passes through here unharmed.
        for (const char* pszProgram : {filter::kForkProgram, filter::kExitProgram}) {
            st = st ? Switch(pszProgram, true) : st;
        }
    }
    if (st) {
        const uint32_t uKey = filter::kStateOn;
        const uint64_t ullOn = 1;
        st = UpdateMap(filter::kStateMap, &uKey, sizeof uKey, &ullOn, sizeof ullOn);
    }
    return st;
}

}  // namespace movra::detail
