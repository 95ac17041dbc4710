// What a run prints besides its records (map dumps, aggregations): every S
// seconds with --interval S, and once at the end, after the last drain and
// before the probes come down, so that maps are read while they are there.
#ifndef MOVRA_CLI_REPORTS_H
#define MOVRA_CLI_REPORTS_H

#include "options/common_options.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace movra_cli {

class OutputStream;
class RecordOutput;
class StatusLine;

struct Reports {
    // Each appends whole lines, documents or rows to out.Buffer(), and
    // may Flush() it when Full(); they print in the order added.
    using Printer = std::function<void(OutputStream& out)>;

    double dIntervalSec = 0;  // 0: at the end only
    Format format = Format::kText;
    std::vector<Printer> printers;
    uint64_t ullPrinted = 0;  // prints so far, each led by its interval's line

    bool Empty() const { return printers.empty(); }
};

// The records waiting go out first, then every printer's output, with the
// status line out of the way on a shared terminal.  With an interval, a
// line (output/interval_header.h) leads: dSeconds into the run, bFinal at
// its end.
void PrintReports(Reports& reports, RecordOutput& records, OutputStream& out, StatusLine& status,
                  double dSeconds, bool bFinal);

}  // namespace movra_cli

#endif
