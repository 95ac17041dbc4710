#include "output/status_line.h"

#include <cstdio>

namespace movra_cli {

void StatusLine::Restart()
{
    m_last = Clock::now();
    m_ullLastRecords = 0;
}

void StatusLine::Tick(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped)
{
    if (!m_bLive) {
        return;
    }
    const Clock::time_point now = Clock::now();
    const double dSince = std::chrono::duration<double>(now - m_last).count();
    if (dSince < 0.5) {
        return;
    }
    const double dRate = static_cast<double>(ullRecords - m_ullLastRecords) / dSince;
    std::fprintf(stderr, "\r%s\033[K",
                 FormatStatus(ullRecords, ullLost, ullDropped, dRate, m_lost).c_str());
    m_bShown = true;
    m_last = Clock::now();
    m_ullLastRecords = ullRecords;
}

void StatusLine::Clear()
{
    if (m_bShown) {
        std::fputs("\r\033[K", stderr);
        m_bShown = false;
    }
}

}  // namespace movra_cli
