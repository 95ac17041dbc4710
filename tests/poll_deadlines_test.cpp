// The poll loop's times, given as time points: --duration, the interval
// reports, how often the traced process is asked after, and how long lines
// may wait in the buffer.
#include "run/poll_deadlines.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using movra_cli::PollDeadlines;
using Ms = std::chrono::milliseconds;

const PollDeadlines::TimePoint kStart{std::chrono::seconds(1000)};

PollDeadlines::TimePoint At(int nMs)
{
    return kStart + Ms(nMs);
}

TEST(PollDeadlines, TimeoutsStopAtEachDeadline)
{
    struct Case {
        const char* pszWhat;
        double dDuration;
        double dInterval;
        int nAtMs;
        bool bLast;
        int nWant;
    };
    const Case cases[] = {
        {"nothing pending: a whole poll period", 0, 0, 5000, false, 100},
        {"the last poll only looks", 0, 0, 0, true, 0},
        {"far from --duration", 1.0, 0, 500, false, 100},
        {"--duration near: rounded up to its end", 1.0, 0, 950, false, 51},
        {"--duration reached", 1.0, 0, 1000, false, -1},
        {"--duration passed", 1.0, 0, 1500, true, -1},
        {"a report near", 0, 0.25, 200, false, 51},
        {"a report due: only a look", 0, 0.25, 260, false, 0},
        {"a thirty-day --duration does not overflow", 30.0 * 24 * 3600, 0, 0, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const PollDeadlines deadlines(kStart, c.dDuration, c.dInterval);
        EXPECT_EQ(c.nWant, deadlines.PollTimeoutMs(At(c.nAtMs), c.bLast));
    }
}

TEST(PollDeadlines, LinesWaitWhileRecordsKeepComingAndNoLonger)
{
    PollDeadlines deadlines(kStart, 0, 0);
    EXPECT_FALSE(deadlines.FlushNow(At(0), false));  // the first line arrives
    EXPECT_EQ(0, deadlines.PollTimeoutMs(At(1), false)) << "a line waits: the next poll only looks";
    EXPECT_FALSE(deadlines.FlushNow(At(19), false));
    EXPECT_TRUE(deadlines.FlushNow(At(20), false)) << "the oldest line has waited long enough";
    EXPECT_EQ(100, deadlines.PollTimeoutMs(At(21), false));
    // A poll that found nothing writes what waits at once.
    EXPECT_TRUE(deadlines.FlushNow(At(30), true));
    // The wait counts from the oldest line, not the newest.
    EXPECT_FALSE(deadlines.FlushNow(At(40), false));
    EXPECT_FALSE(deadlines.FlushNow(At(55), false));
    EXPECT_TRUE(deadlines.FlushNow(At(60), false));
}

TEST(PollDeadlines, ReportsKeepTheirBeatAndALateOneIsNotMadeUp)
{
    PollDeadlines deadlines(kStart, 0, 0.25);
    EXPECT_FALSE(deadlines.ReportDue(At(249)));
    EXPECT_TRUE(deadlines.ReportDue(At(250)));
    deadlines.Reported(At(260));  // printed a little late: the beat stays
    EXPECT_FALSE(deadlines.ReportDue(At(499)));
    EXPECT_TRUE(deadlines.ReportDue(At(500)));
    deadlines.Reported(At(1300));  // far late: the next is a whole interval on
    EXPECT_FALSE(deadlines.ReportDue(At(1549)));
    EXPECT_TRUE(deadlines.ReportDue(At(1550)));
    // A report writes out what waited.
    EXPECT_FALSE(deadlines.FlushNow(At(1560), false));
    deadlines.Reported(At(1800));
    EXPECT_EQ(100, deadlines.PollTimeoutMs(At(1801), false));

    const PollDeadlines none(kStart, 0, 0);
    EXPECT_FALSE(none.ReportDue(At(1000000)));
}

TEST(PollDeadlines, TheTracedProcessIsAskedAfterOnceAPollPeriod)
{
    PollDeadlines deadlines(kStart, 0, 0);
    const std::vector<std::pair<int, bool>> asks = {
        {0, true},    {1, false},  {99, false},  {100, true},
        {150, false}, {450, true}, {549, false}, {550, true},
    };
    for (const auto& [nMs, bWant] : asks) {
        EXPECT_EQ(bWant, deadlines.AskFinished(At(nMs))) << nMs << " ms";
    }
    EXPECT_DOUBLE_EQ(0.55, deadlines.ElapsedSec(At(550)));
}

}  // namespace
