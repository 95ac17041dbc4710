// The run's main loop: poll, write out what arrived, redraw the status.
#ifndef MOVRA_CLI_POLL_LOOP_H
#define MOVRA_CLI_POLL_LOOP_H

#include <functional>

namespace movra {
class Probes;
}

namespace movra_cli {

class OutputStream;
class RecordOutput;
class StatusLine;
struct Reports;

struct PollResult {
    int nStatus = 0;         // the exit status so far
    double dElapsed = 0;     // seconds spent polling
    bool bFinished = false;  // pfnFinished ended the run
};

// Polls until a stop signal, the record limit, dDurationSec (0: none), a
// reader that went away, a failing poll, or pfnFinished (the traced process
// has gone; checked after each poll, and then one last poll drains what it
// left).  With reports.dIntervalSec, prints the reports that often.
PollResult PollUntilDone(movra::Probes& probes, double dDurationSec, RecordOutput& records,
                         OutputStream& out, StatusLine& status,
                         const std::function<bool()>& pfnFinished, Reports& reports);
// One more pass over every CPU's buffer, once polling has stopped: what
// was written before the end, and reports of what was lost, are counted.
void DrainOnce(movra::Probes& probes, RecordOutput& records);
// After Stop(): writes out what is left, within the reader's half
// second, and reports an output that failed in result.
void FinishOutput(RecordOutput& records, OutputStream& out, StatusLine& status, PollResult& result);

}  // namespace movra_cli

#endif
