// What stopping costs: the kernel detaches uprobes one at a time, 100 ms
// or more each, so a run with many on takes a while to end.
#ifndef MOVRA_CLI_STOP_TIME_H
#define MOVRA_CLI_STOP_TIME_H

#include <cstddef>
#include <string>

namespace movra_cli {

// From this many probes on, the ready line is followed by StopTimeNote.
constexpr std::size_t kManyProbes = 50;

// "100 ms or more each, one at a time": what each probe costs to stop.
extern const char kDetachCost[];

// "N uprobes on: stopping will take a while, ..."; "" below kManyProbes.
std::string StopTimeNote(std::size_t nProbes);

}  // namespace movra_cli

#endif
