/*
 * Polls for events until a stop signal, the record limit, the duration, an output failure or a
 * poll error ends the run. A pass polls for at most 100 ms, flushes the records, then refreshes
 * the status line; the short timeout lets a signal or the deadline be noticed soon. The result's
 * nStatus becomes 1 only for failures that are also reported.
 */
#include "poll_loop.h"

#include "movraebpf.h"
#include "output_stream.h"
#include "record_output.h"
#include "report.h"
#include "signals.h"
#include "status_line.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace movra_cli {
namespace {

constexpr int kPollMs = 100;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

PollResult PollUntilDone(IEbpfInterfaceBase* pModule, double dDurationSec, RecordOutput& records,
                         OutputStream& out, StatusLine& status)
{
    PollResult result;
    const Clock::time_point start = Clock::now();
    status.Restart();
    while (StopSignal() == 0 && !records.LimitReached()) {
        int nTimeout = kPollMs;
        if (dDurationSec > 0) {
            const double dLeft = dDurationSec - Seconds(start);
            if (dLeft <= 0) {
                break;
            }
            // Rounds up so that the last fraction of a millisecond does not become a zero timeout:
            // 0.0304 s left gives 31 ms.
            nTimeout = std::min(kPollMs, static_cast<int>(dLeft * 1000) + 1);
        }
        const int nRet = pModule->EbpfEventPoll(nTimeout);
        // Flushed before nRet is looked at, so records from a poll that then failed are still
        // written.
        if (!records.Flush()) {
            if (out.GetState() == OutputStream::State::kFailed) {
                status.Clear();
                ReportError(out.Error());
                result.nStatus = 1;
            }
            break;  // a reader that went away ends the run quietly
        }
        if (nRet < 0 && nRet != -EINTR) {
            status.Clear();
            ReportError(std::string("polling failed: ") + std::strerror(-nRet));
            result.nStatus = 1;
            break;
        }
        status.Tick(records.Records(), records.Lost());
    }
    status.Clear();
    result.dElapsed = Seconds(start);
    return result;
}

}  // namespace movra_cli
