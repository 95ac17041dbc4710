#include "probes/stop_time.h"

namespace movra_cli {

const char kProbeCost[] = "each costs kernel memory and a trap on every call of its function";

// No figure: a detach took 100 ms on one run and 230 ms on the next, with
// other probes coming and going, so any estimate misleads.
std::string StopTimeNote(std::size_t nOneLinkEach)
{
    if (nOneLinkEach < kManyProbes) {
        return "";
    }
    return std::to_string(nOneLinkEach) +
           " uprobes on in links of their own: stopping will take a while, since the kernel detaches them "
           "100 ms or more each, one at a time";
}

}  // namespace movra_cli
