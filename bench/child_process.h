// A child process of the benchmarks: stdout on a given descriptor, stderr
// read back here, stopped with SIGINT.
#ifndef MOVRA_BENCH_CHILD_PROCESS_H
#define MOVRA_BENCH_CHILD_PROCESS_H

#include "cpu_pin.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace movra_cli_bench {

struct Child {
    pid_t pid = -1;
    int nErr = -1;
    std::string strErr;

    // nCpu >= 0: the child runs on that CPU only.
    bool Start(const std::vector<std::string>& args, int nOutFd, int nCpu);
    // Reads stderr until it holds pszWhat; false after nTimeoutMs or at EOF.
    bool WaitFor(const char* pszWhat, int nTimeoutMs);
    // SIGINT, then stderr to its end; the exit status (128 + signal when one
    // ended it).
    int Stop();
};

using movra_bench::PinTo;

}  // namespace movra_cli_bench

#endif
