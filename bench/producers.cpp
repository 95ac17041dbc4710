#include "producers.h"

#include <sched.h>

#include <vector>

namespace movra_cli_bench {
namespace {

// CPUs: the consumer first, then the producers, then a pipe's reader.
std::vector<int> AllowedCpus()
{
    cpu_set_t set;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &set)) {
                cpus.push_back(i);
            }
        }
    }
    return cpus;
}

// Read before anything is pinned: a pinned thread sees only its own CPU.
const std::vector<int> g_cpus = AllowedCpus();

}  // namespace

// The first CPU, which takes more of the interrupts, is left out.
int CpuFor(int nIndex)
{
    if (g_cpus.size() < 3) {
        return -1;
    }
    return g_cpus[1 + static_cast<size_t>(nIndex) % (g_cpus.size() - 1)];
}

}  // namespace movra_cli_bench
