// The command's side of the multi-link benchmark: what a whole `movraebpf
// run` with a glob of uprobes on libc costs beyond its --duration, with
// multi links and with one link per probe.
#ifndef MOVRA_BENCH_MULTI_COMMAND_H
#define MOVRA_BENCH_MULTI_COMMAND_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace movra_bench {

// Prints the table.  bQuick: a smaller per-probe glob.
void CommandRows(bool bQuick);

struct RunCost {
    double dBeyond = 0;    // wall time less --duration
    unsigned nProbes = 0;  // as the ready line says
};

// One run of the command with one --uprobe option per target (PROG=FILE:SYMBOL),
// firing in process nPid only, its records thrown away.
RunCost RunTargets(const std::vector<std::string>& vecTargets, pid_t nPid);

// The same with a glob on libc for every process on the machine (no
// --pid): the command's own calls then hit its probes too.
RunCost RunSystemWide(const std::string& strGlob);

// A process that sleeps, for the probes to fire in: the machine never traps.
pid_t StartSleeper();
void StopSleeper(pid_t nSleeper);

}  // namespace movra_bench

#endif
