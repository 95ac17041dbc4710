#include "run/reports.h"

#include "output/interval_header.h"
#include "output/output_stream.h"
#include "output/record_output.h"
#include "output/status_line.h"

#include <ctime>

namespace movra_cli {

void PrintReports(Reports& reports, RecordOutput& records, OutputStream& out, StatusLine& status,
                  double dSeconds, bool bFinal)
{
    // After a reader closed its end the answers are still made, so that
    // what it never took is counted and the run fails for it.
    if (reports.Empty() || (!records.Flush() && out.GetState() != OutputStream::State::kClosed)) {
        return;
    }
    if (out.IsTerminal()) {
        status.Clear();
    }
    if (reports.dIntervalSec > 0) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        const IntervalMark mark{++reports.ullPrinted, bFinal, dSeconds,
                                static_cast<uint64_t>(ts.tv_sec) * 1000000000ull +
                                    static_cast<uint64_t>(ts.tv_nsec)};
        out.Keep(true);
        AppendIntervalHeader(mark, reports.format, out.Buffer());
    }
    // Answers and dumps are what the run is for: never dropped for room,
    // as records may be.
    out.Keep(true);
    for (const Reports::Printer& print : reports.printers) {
        print(out);
    }
    out.Keep(false);
    records.Flush();
}

}  // namespace movra_cli
