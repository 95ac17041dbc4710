// The process filter of <movraebpf.bpf.h> (movraebpf_wanted()), set for
// run -p and -c: the process, or the command and every child it forks.
#ifndef MOVRA_CLI_PID_FILTER_H
#define MOVRA_CLI_PID_FILTER_H

#include "filter_support.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct bpf_object;

namespace movra {
class Probes;
}

namespace movra_cli {

using movra::filter::FilterSupport;
using movra::filter::ReadFilterSupport;

// The one line said when -c/-p cannot filter the object's tracepoints.
std::string UnfilteredNote(const std::string& strObject);

// Holds the filter of a working instance: filled before any probe is on,
// and still readable after Stop() for the children it could not follow.
class PidFilter {
public:
    PidFilter() = default;
    ~PidFilter();
    PidFilter(const PidFilter&) = delete;
    PidFilter& operator=(const PidFilter&) = delete;

    // Puts nPid in the set and turns the filter on; with bFollow, also
    // every child it forks from now on.  Reports its own failures.
    bool Arm(movra::Probes& probes, const FilterSupport& support, pid_t nPid, bool bFollow);
    // Children that were not followed because the set was full.
    uint64_t Unfollowed() const;
    // The processes in the set now: the command and its live descendants,
    // those that left its process group (setsid) among them.
    std::vector<int> Followed() const;

private:
    int m_nState = -1;  // our own descriptors of the object's movraebpf_state
    int m_nTgids = -1;  // and movraebpf_tgids
};

}  // namespace movra_cli

#endif
