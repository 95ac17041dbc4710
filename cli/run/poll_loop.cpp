#include "run/poll_loop.h"

#include "output/output_stream.h"
#include "output/record_output.h"
#include "process/report.h"
#include "process/signals.h"
#include "run/poll_deadlines.h"
#include "run/reports.h"
#include "output/status_line.h"

#include <movraebpf/probes.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace movra_cli {

using Clock = PollDeadlines::Clock;

PollResult PollUntilDone(movra::Probes& probes, double dDurationSec, RecordOutput& records,
                         OutputStream& out, StatusLine& status,
                         const std::function<bool()>& pfnFinished, Reports& reports)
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
    const bool bInterval = reports.dIntervalSec > 0 && !reports.Empty();
    PollDeadlines deadlines(Clock::now(), dDurationSec, bInterval ? reports.dIntervalSec : 0);
    bool bOpen = true;
    status.Restart();
    bool bLast = false;
    while (StopSignal() == 0 && !records.LimitReached()) {
        if (!bLast && pfnFinished && deadlines.AskFinished(Clock::now())) {
            bLast = pfnFinished();  // what it wrote before it went is in the buffers
        }
        const int nTimeout = deadlines.PollTimeoutMs(Clock::now(), bLast);
        if (nTimeout < 0) {
            break;  // --duration has passed
        }
        records.BeginPoll();
        const int nRet = probes.Poll(nTimeout);
        if (out.GetState() != OutputStream::State::kOk) {
            bOpen = flush();  // the writer thread found the output gone
            break;
        }
        if (out.Buffer().Size() != 0 && deadlines.FlushNow(Clock::now(), nRet <= 0)) {
            if (!(bOpen = flush())) {
                break;
            }
        }
        if (nRet < 0 && nRet != -EINTR) {
            status.Clear();
            ReportError(std::string("polling failed: ") + std::strerror(-nRet));
            result.nStatus = 1;
            break;
        }
        if (deadlines.ReportDue(Clock::now())) {
            PrintReports(reports, records, out, status, deadlines.ElapsedSec(Clock::now()), false);
            deadlines.Reported(Clock::now());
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
    result.dElapsed = deadlines.ElapsedSec(Clock::now());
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
        const char* pszWhy = out.GetState() == OutputStream::State::kClosed
                                 ? "the output's reader closed it: "
                                 : "the output's reader stopped reading: ";
        ReportError(pszWhy + std::to_string(out.KeptUnwritten()) +
                    " bytes of the answers and map dumps were not written");
        result.nStatus = 1;
    }
}

}  // namespace movra_cli
