// movraebpf_cli_bench: the movraebpf command against a host that only
// counts records, and the cost of each output format.  Printed figures,
// not a test.
#ifndef MOVRA_BENCH_CLI_BENCH_H
#define MOVRA_BENCH_CLI_BENCH_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace movra_cli_bench {

struct CliBenchOptions {
    int nRounds = 5;
    double dSeconds = 1.0;     // producer time per round
    int nProducers = 8;
    std::vector<int> pages = {8};
    std::vector<std::string> formats = {"text", "json", "typed", "hist"};
    std::vector<std::string> outputs = {"file", "pipe"};
    bool bBpftrace = true;     // a third side when bpftrace is installed
    bool bFormats = true;      // the formatting micro-benchmark
    bool bMemory = true;       // the command's peak RSS, with and without -c
    bool bDelivery = true;     // the command against the counting host
    bool bRing = true;         // the same rows on a ring buffer
    bool bPerf = true;         // the rows on perf buffers (--only ring: none)
    long nFormatRecords = 2000000;
    bool bVerbose = false;
};

extern CliBenchOptions g_opt;
extern FILE* g_pOut;

// What one side of a round saw.
struct Tally {
    bool bOk = false;
    uint64_t ullRecords = 0;
    uint64_t ullLost = 0;
    double dSeconds = 0;  // the producers' time

    double LostShare() const
    {
        const double dAll = static_cast<double>(ullRecords + ullLost);
        return dAll > 0 ? static_cast<double>(ullLost) / dAll : 0.0;
    }
};

// The producers write records only for this process (the object's filter).
struct Load {
    int nProducers;
    double dSeconds;
};

Tally CountingHostRound(int nPages, const Load& load);
// On the ring buffer object, through the Probes face; lost is what the
// producers called for and never received.
Tally CountingRingHostRound(const Load& load);
// strFormat: text, json, typed, or hist (a histogram of a record member in
// place of the records); strOutput: file, pipe or stall; bRing: the ring
// buffer object, where nPages does not apply.
Tally CliRound(int nPages, const std::string& strFormat, const std::string& strOutput,
               const Load& load, bool bRing = false);
Tally BpftraceRound(const std::string& strOutput, const Load& load);

// Whether `run --help` lists the option, for a build of the command without it.
bool CliHasOption(const char* pszOption);
bool HaveBpftrace();

void DeliveryFigure();
void FormatFigure();
void CliMemoryFigure();

}  // namespace movra_cli_bench

#endif
