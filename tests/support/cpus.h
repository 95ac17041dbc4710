// The machine's CPUs as the tests see them, and keeping a thread on one.
#ifndef MOVRA_TEST_CPUS_H
#define MOVRA_TEST_CPUS_H

#include <sched.h>

namespace movra_test {

// How many CPUs the kernel could ever bring up, read from
// /sys/devices/system/cpu/possible ("0-3,6"); 0 when it cannot be read.
int PossibleCpus();

// Keeps the calling thread on one CPU for its lifetime: nCpu, or the one it
// runs on now when nCpu is -1.
class PinnedCpu {
public:
    explicit PinnedCpu(int nCpu = -1);
    ~PinnedCpu();
    PinnedCpu(const PinnedCpu&) = delete;
    PinnedCpu& operator=(const PinnedCpu&) = delete;

    bool Pinned() const { return m_bPinned; }
    int Cpu() const { return m_nCpu; }

private:
    cpu_set_t m_saved;
    bool m_bSaved = false;
    bool m_bPinned = false;
    int m_nCpu = -1;
};

}  // namespace movra_test

#endif
