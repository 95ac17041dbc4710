// What probes cost.  Those in a multi link come off together in one step;
// those in a link of their own (on a kernel without multi links) the kernel
// detaches one at a time, 100 ms or more each, so a run with many of them
// takes a while to end.
#ifndef MOVRA_CLI_STOP_TIME_H
#define MOVRA_CLI_STOP_TIME_H

#include <cstddef>
#include <string>

namespace movra_cli {

// From this many probes in links of their own, the ready line is followed
// by StopTimeNote.
constexpr std::size_t kManyProbes = 50;

// What --max-probes guards against, however the probes are linked.
extern const char kProbeCost[];

// "N uprobes on in links of their own: stopping will take a while, ...";
// "" below kManyProbes.
std::string StopTimeNote(std::size_t nOneLinkEach);

}  // namespace movra_cli

#endif
