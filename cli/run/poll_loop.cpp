#include "run/poll_loop.h"

#include "output/output_stream.h"
#include "output/record_output.h"
#include "process/report.h"
#include "process/signals.h"
#include "run/reports.h"
#include "output/status_line.h"

#include <movraebpf/probes.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace movra_cli {
namespace {

constexpr int kPollMs = 100;
// The longest a record waits in the buffer while records keep coming; once
// a poll finds nothing more, it goes out at once.
constexpr int kFlushMs = 20;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A poll's time-out for dLeft seconds, rounded up, clamped in double before
// it becomes an int: no duration overflows it.
int TimeoutMs(double dLeft)
{
    return static_cast<int>(std::clamp(dLeft * 1000 + 1, 0.0, static_cast<double>(kPollMs)));
}

}  // namespace

PollResult PollUntilDone(movra::Probes& probes, double dDurationSec, RecordOutput& records,
                         OutputStream& out, StatusLine& status, const std::function<bool()>& pfnFinished,
                         Reports& reports)
{
    PollResult result;
    // False when the run must end; a failing output says why.
    auto flush = [&] {
        if (records.Flush()) {
            return true;
        }
        if (out.GetState() == OutputStream::State::kFailed) {
            status.Clear();
            ReportError(out.Error());
            result.nStatus = 1;
        }
        return false;  // a reader that went away ends the run quietly
    };
    const Clock::time_point start = Clock::now();
    const bool bInterval = reports.dIntervalSec > 0 && !reports.Empty();
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(bInterval ? reports.dIntervalSec : 0));
    Clock::time_point nextReport = start + interval;
    Clock::time_point pending;  // when the oldest unwritten line arrived
    bool bPending = false;
    bool bOpen = true;
    status.Restart();
    bool bLast = false;
    // Asked once a poll period, not once a poll: under load polls come
    // thousands a second, and --pid's answer costs a read of procfs.
    Clock::time_point nextAsk = Clock::now();
    while (StopSignal() == 0 && !records.LimitReached()) {
        if (!bLast && pfnFinished && Clock::now() >= nextAsk) {
            nextAsk = Clock::now() + std::chrono::milliseconds(kPollMs);
            bLast = pfnFinished();  // what it wrote before it went is in the buffers
        }
        int nTimeout = bLast ? 0 : kPollMs;
        if (dDurationSec > 0) {
            const double dLeft = dDurationSec - Seconds(start);
            if (dLeft <= 0) {
                break;
            }
            nTimeout = std::min(nTimeout, TimeoutMs(dLeft));
        }
        if (bPending) {
            nTimeout = 0;  // only a look: an empty one writes what waits
        }
        if (bInterval) {
            nTimeout = std::min(nTimeout, TimeoutMs(-Seconds(nextReport)));
        }
        records.BeginPoll();
        const int nRet = probes.Poll(nTimeout);
        if (out.GetState() != OutputStream::State::kOk) {
            bOpen = flush();  // the writer thread found the output gone
            break;
        }
        if (out.Buffer().Size() != 0) {
            if (!bPending) {
                pending = Clock::now();
                bPending = true;
            }
            // Each record may come with its own wakeup: writing after every
            // poll would double the syscalls of a busy run, so lines wait
            // while more keep coming, and no longer.
            if (nRet <= 0 || Seconds(pending) * 1000 >= kFlushMs) {
                bPending = false;
                if (!(bOpen = flush())) {
                    break;
                }
            }
        }
        if (nRet < 0 && nRet != -EINTR) {
            status.Clear();
            ReportError(std::string("polling failed: ") + std::strerror(-nRet));
            result.nStatus = 1;
            break;
        }
        if (bInterval && Clock::now() >= nextReport) {
            bPending = false;
            PrintReports(reports, records, out, status, Seconds(start), false);
            // A late report is not made up for: the next is a whole interval on.
            nextReport += interval;
            if (nextReport <= Clock::now()) {
                nextReport = Clock::now() + interval;
            }
            if (out.GetState() != OutputStream::State::kOk) {
                bOpen = flush();
                break;
            }
        }
        status.Tick(records.Records(), records.Lost(), records.Dropped());
        if (bLast) {
            result.bFinished = true;
            break;
        }
    }
    if (bOpen && result.nStatus == 0) {
        flush();
    }
    status.Clear();
    result.dElapsed = Seconds(start);
    return result;
}

void DrainOnce(movra::Probes& probes, RecordOutput& records)
{
    records.BeginPoll();
    probes.Poll(0);
}

void FinishOutput(RecordOutput& records, OutputStream& out, StatusLine& status, PollResult& result)
{
    // Whatever a failed output held is gone; the rest goes out, the
    // library's last lines among it, and the writer thread with it.
    records.Flush();
    if (out.Finish() && out.Buffer().Size() != 0) {
        records.Flush();  // the report of records dropped at the end
    }
    if (result.nStatus == 0 && out.GetState() == OutputStream::State::kFailed) {
        status.Clear();
        ReportError(out.Error());
        result.nStatus = 1;
    }
    if (out.KeptUnwritten() != 0) {
        // Records may be dropped and are counted in the summary; what the
        // run was asked to answer may not.
        status.Clear();
        ReportError("the output's reader stopped reading: " + std::to_string(out.KeptUnwritten()) +
                    " bytes of the answers and map dumps were not written");
        result.nStatus = 1;
    }
}

}  // namespace movra_cli
