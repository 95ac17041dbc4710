/*
 * Hands the kernel a one-CPU affinity mask, where pid 0 means the caller.
 */
#include "cpu_pin.h"

#include <sched.h>

namespace movra_bench {

void PinTo(int nCpu)
{
    if (nCpu < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(nCpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

}  // namespace movra_bench
