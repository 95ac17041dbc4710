// The command's side of the multi-link benchmark: what a whole `movraebpf
// run` with a glob of uprobes on libc costs beyond its --duration, with
// multi links and with one link per probe.
#ifndef MOVRA_BENCH_MULTI_COMMAND_H
#define MOVRA_BENCH_MULTI_COMMAND_H

namespace movra_bench {

// Prints the table.  bQuick: a smaller per-probe glob.
void CommandRows(bool bQuick);

}  // namespace movra_bench

#endif
