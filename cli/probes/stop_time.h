// What stopping costs: the kernel detaches uprobes one at a time, about
// 100 ms each, so a run with many on takes a while to end.
#ifndef MOVRA_CLI_STOP_TIME_H
#define MOVRA_CLI_STOP_TIME_H

#include <cstddef>
#include <string>

namespace movra_cli {

// From this many probes on, the ready line is followed by StopTimeNote.
constexpr std::size_t kManyProbes = 50;

// "about 5 s", "about 1 min 40 s": how long detaching nProbes takes.
std::string DetachTime(std::size_t nProbes);

// "N uprobes on: stopping will take about ..."; "" below kManyProbes.
std::string StopTimeNote(std::size_t nProbes);

}  // namespace movra_cli

#endif
