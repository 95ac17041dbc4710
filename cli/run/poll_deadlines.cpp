#include "run/poll_deadlines.h"

#include <algorithm>

namespace movra_cli {
namespace {

double Seconds(PollDeadlines::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A poll's time-out for dLeft seconds, rounded up, clamped in double before
// it becomes an int: no duration overflows it.
int TimeoutMs(double dLeft)
{
    return static_cast<int>(
        std::clamp(dLeft * 1000 + 1, 0.0, static_cast<double>(PollDeadlines::kPollMs)));
}

}  // namespace

PollDeadlines::PollDeadlines(TimePoint start, double dDurationSec, double dIntervalSec)
    : m_start(start),
      m_dDurationSec(dDurationSec),
      m_bInterval(dIntervalSec > 0),
      m_nextAsk(start)
{
    m_interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(m_bInterval ? dIntervalSec : 0));
    m_nextReport = start + m_interval;
}

bool PollDeadlines::AskFinished(TimePoint now)
{
    if (now < m_nextAsk) {
        return false;
    }
    m_nextAsk = now + std::chrono::milliseconds(kPollMs);
    return true;
}

int PollDeadlines::PollTimeoutMs(TimePoint now, bool bLast) const
{
    int nTimeout = bLast ? 0 : kPollMs;
    if (m_dDurationSec > 0) {
        const double dLeft = m_dDurationSec - Seconds(now - m_start);
        if (dLeft <= 0) {
            return -1;
        }
        nTimeout = std::min(nTimeout, TimeoutMs(dLeft));
    }
    if (m_bPending) {
        nTimeout = 0;  // only a look: an empty one writes what waits
    }
    if (m_bInterval) {
        nTimeout = std::min(nTimeout, TimeoutMs(Seconds(m_nextReport - now)));
    }
    return nTimeout;
}

bool PollDeadlines::FlushNow(TimePoint now, bool bPollFoundNothing)
{
    if (!m_bPending) {
        m_pending = now;
        m_bPending = true;
    }
    // Each record may come with its own wakeup: writing after every poll
    // would double the syscalls of a busy run, so lines wait while more
    // keep coming, and no longer.
    if (bPollFoundNothing || Seconds(now - m_pending) * 1000 >= kFlushMs) {
        m_bPending = false;
        return true;
    }
    return false;
}

bool PollDeadlines::ReportDue(TimePoint now) const
{
    return m_bInterval && now >= m_nextReport;
}

void PollDeadlines::Reported(TimePoint now)
{
    m_bPending = false;
    m_nextReport += m_interval;
    if (m_nextReport <= now) {
        m_nextReport = now + m_interval;
    }
}

double PollDeadlines::ElapsedSec(TimePoint now) const
{
    return Seconds(now - m_start);
}

}  // namespace movra_cli
