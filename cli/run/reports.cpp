/*
 * Runs the report printers between two flushes of the record output.
 */
#include "run/reports.h"

#include "output/output_stream.h"
#include "output/record_output.h"
#include "output/status_line.h"

namespace movra_cli {

void PrintReports(const Reports& reports, RecordOutput& records, OutputStream& out, StatusLine& status)
{
    // If the waiting records cannot be written, no printer runs.
    if (reports.Empty() || !records.Flush()) {
        return;
    }
    if (out.IsTerminal()) {
        status.Clear();
    }
    for (const Reports::Printer& print : reports.printers) {
        print(out);
    }
    records.Flush();
}

}  // namespace movra_cli
