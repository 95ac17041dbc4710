#include "probes/stop_time.h"

namespace movra_cli {

std::string DetachTime(std::size_t nProbes)
{
    const std::size_t nSeconds = (nProbes + 9) / 10;
    if (nSeconds < 60) {
        return "about " + std::to_string(nSeconds) + " s";
    }
    return "about " + std::to_string(nSeconds / 60) + " min" +
           (nSeconds % 60 != 0 ? " " + std::to_string(nSeconds % 60) + " s" : std::string());
}

std::string StopTimeNote(std::size_t nProbes)
{
    if (nProbes < kManyProbes) {
        return "";
    }
    return std::to_string(nProbes) + " uprobes on: stopping will take " + DetachTime(nProbes) +
           ", since the kernel detaches them one at a time (about 100 ms each)";
}

}  // namespace movra_cli
