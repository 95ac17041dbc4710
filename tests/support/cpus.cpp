#include "cpus.h"

#include "file_io.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace movra_test {

int PossibleCpus()
{
    std::istringstream in(ReadFile("/sys/devices/system/cpu/possible"));
    std::string strRange;
    int nCount = 0;
    while (std::getline(in, strRange, ',')) {
        const size_t nDash = strRange.find('-');
        const int nFirst = std::atoi(strRange.c_str());
        const int nLast =
            nDash == std::string::npos ? nFirst : std::atoi(strRange.c_str() + nDash + 1);
        nCount += nLast - nFirst + 1;
    }
    return nCount;
}

PinnedCpu::PinnedCpu(int nCpu)
{
    m_bSaved = sched_getaffinity(0, sizeof(m_saved), &m_saved) == 0;
    m_nCpu = nCpu >= 0 ? nCpu : sched_getcpu();
    // Also catches -1 from sched_getcpu; m_bPinned then stays false.
    if (m_nCpu < 0 || m_nCpu >= CPU_SETSIZE) {
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(m_nCpu, &one);
    m_bPinned = sched_setaffinity(0, sizeof(one), &one) == 0;
}

PinnedCpu::~PinnedCpu()
{
    if (m_bSaved) {
        sched_setaffinity(0, sizeof(m_saved), &m_saved);
    }
}

}  // namespace movra_test
