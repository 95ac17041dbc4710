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
    double dSeconds = 1.0;  // producer time per round
    int nProducers = 8;
    std::vector<int> pages = {8};
    std::vector<std::string> formats = {"text", "json", "typed", "hist"};
    std::vector<std::string> outputs = {"file", "pipe"};
    bool bBpftrace = true;  // a third side when bpftrace is installed
    bool bFormats = true;   // the formatting micro-benchmark
    bool bMemory = true;    // the command's peak RSS, with and without -c
    bool bDelivery = true;  // the command against the counting host
    bool bRing = true;      // the same rows on a ring buffer
    bool bPerf = true;      // the rows on perf buffers (--only ring: none)
    bool bAnswers = true;   // --count-by against a raw libbpf host that counts alike
    bool bLatency = true;   // event to line, against a raw libbpf host
    int nAnswerPages = 64;  // the perf buffer of both sides there, per CPU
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

// Records counted by their comm, on a perf or a ring buffer, records of 64
// bytes or of a page (bench_comm.h).
struct CountSetup {
    bool bRing = false;
    bool bPage = false;
    int nPages = 64;  // perf buffers only
};
struct CountTally {
    bool bOk = false;
    uint64_t ullCounted = 0;  // records counted
    uint64_t ullCalls = 0;    // calls made, each of which writes a record
    double dCpuSec = 0;       // the consumer's CPU while the producers ran and it drained
    double Share() const
    {
        return ullCalls > 0 ? static_cast<double>(ullCounted) / static_cast<double>(ullCalls) : 0;
    }
    double CpuNsPerRecord() const
    {
        return ullCounted > 0 ? dCpuSec * 1e9 / static_cast<double>(ullCounted) : 0;
    }
};
// libbpf alone, in this process: a perf or ring buffer whose callback
// counts each record in a std::unordered_map by its comm.
CountTally RawCountRound(const CountSetup& setup, const Load& load);
// The command: run --record TYPE --count-by comm.
CountTally CliCountRound(const CountSetup& setup, const Load& load);

// The middle of v (the mean of the two middle values); 0 when empty.
double Median(std::vector<double> v);

// Time for a consumer to drain what the producers left, before it stops.
void LetItDrain();
// The counts of the run's summary, its last line on stderr.
bool ReadSummary(const std::string& strErr, unsigned long long& ullRecords,
                 unsigned long long& ullLost, unsigned long long& ullDropped);

// Whether `run --help` lists the option, for a build of the command without it.
bool CliHasOption(const char* pszOption);
bool HaveBpftrace();

void DeliveryFigure();
void FormatFigure();
void CliMemoryFigure();
void AnswersFigure();
void LatencyFigure();

}  // namespace movra_cli_bench

#endif
