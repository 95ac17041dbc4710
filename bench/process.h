// The process around the figures: where output goes, child runs of this
// program, and which CPUs the threads sit on.
#ifndef MOVRA_BENCH_PROCESS_H
#define MOVRA_BENCH_PROCESS_H

#include "cpu_pin.h"

#include <cstdio>
#include <initializer_list>
#include <string>

namespace movra_bench {

// Points standard output at /dev/null (the library's progress lines are
// part of its cost, not of the table) and returns a stream on the original.
FILE* RedirectStdout();

// Runs this program again with these arguments and collects its standard
// output.  True when it exits with status 0.
bool RunSelf(std::initializer_list<const char*> args, std::string& strOut);

struct Cpus {
    int nProducer = -1;  // -1: not pinned
    int nConsumer = -1;
};
extern Cpus g_cpus;

// Chooses g_cpus among the CPUs this process may run on.
void PickCpus();

}  // namespace movra_bench

#endif
