// The times the run's poll loop keeps: when --duration ends it, when the
// traced process is next asked after, when waiting lines must go out, and
// when the next --interval report is due.  Given the time, never reading a
// clock, so each rule is testable on its own.
#ifndef MOVRA_CLI_POLL_DEADLINES_H
#define MOVRA_CLI_POLL_DEADLINES_H

#include <chrono>

namespace movra_cli {

class PollDeadlines {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // The longest one poll waits, and how often the traced process is asked
    // after: under load polls come thousands a second, and --pid's answer
    // costs a read of procfs.
    static constexpr int kPollMs = 100;
    // The longest a line waits in the buffer while records keep coming;
    // once a poll finds nothing more, it goes out at once.
    static constexpr int kFlushMs = 20;

    // dDurationSec and dIntervalSec 0: none.
    PollDeadlines(TimePoint start, double dDurationSec, double dIntervalSec);

    // Whether to ask now if the traced process has gone: once a poll period.
    bool AskFinished(TimePoint now);
    // The next poll's time-out in milliseconds: 0 for the last poll after
    // the traced process has gone, or while lines wait to go out; -1 once
    // --duration has passed and the run must end.
    int PollTimeoutMs(TimePoint now, bool bLast) const;
    // After a poll that left lines in the buffer: whether they go out now
    // (the poll found nothing, or the oldest has waited kFlushMs).
    bool FlushNow(TimePoint now, bool bPollFoundNothing);
    bool ReportDue(TimePoint now) const;
    // A report was printed at now (it wrote out what waited too).  A late
    // report is not made up for: the next is a whole interval on.
    void Reported(TimePoint now);
    double ElapsedSec(TimePoint now) const;

private:
    TimePoint m_start;
    double m_dDurationSec;
    bool m_bInterval;
    Clock::duration m_interval{};
    TimePoint m_nextReport;
    TimePoint m_nextAsk;
    TimePoint m_pending;  // when the oldest unwritten line arrived
    bool m_bPending = false;
};

}  // namespace movra_cli

#endif
