#include "probes/stop_time.h"

namespace movra_cli {

// No figure: a detach took 100 ms on one run and 230 ms on the next, with
// other probes coming and going, so any estimate misleads.
const char kDetachCost[] = "100 ms or more each, one at a time";

std::string StopTimeNote(std::size_t nProbes)
{
    if (nProbes < kManyProbes) {
        return "";
    }
    return std::to_string(nProbes) + " uprobes on: stopping will take a while, since the kernel detaches them " +
           kDetachCost;
}

}  // namespace movra_cli
