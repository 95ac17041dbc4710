// The command's --count-by comm against libbpf alone counting the same
// records by comm, on perf and ring buffers, records of 64 bytes and of a
// page: the share of the calls each counted and the consumer's CPU per
// record, rounds alternating raw, command, raw, command...
#include "cli_bench.h"

#include <algorithm>
#include <vector>

namespace movra_cli_bench {
namespace {

// One line of the table. A dShareTarget of 0 leaves the row without a verdict, and dCpuTarget is
// then not looked at either.
struct Row {
    const char* pszName;
    CountSetup setup;
    double dShareTarget;  // of raw's share
    double dCpuTarget;    // times raw's CPU per record; 0: none
};

}  // namespace

// Each command round is compared with the raw round just before it, and the printed ratios are
// medians of those per-round ratios. They can therefore differ slightly from the quotient of the
// two medians printed beside them.
void AnswersFigure()
{
    const Load load = {g_opt.nProducers, g_opt.dSeconds};
    std::fprintf(
        g_pOut,
        "--count-by comm against libbpf alone counting by comm: %d producer threads on getppid, "
        "perf buffers of %d pages per CPU, a ring buffer of 4 MiB, %.2f s rounds, median of %d\n",
        load.nProducers, g_opt.nAnswerPages, load.dSeconds, g_opt.nRounds);
    std::fprintf(g_pOut, "%-14s %10s %10s %7s %12s %12s %7s   %s\n", "records", "raw share",
                 "share", "of raw", "raw ns/rec", "ns/rec", "CPU x", "target");
    // The perf rows are printed for information, without targets. The ring rows pass 0 pages
    // because that field applies to perf buffers only.
    const Row rows[] = {
        {"perf 64 B", {false, false, g_opt.nAnswerPages}, 0, 0},
        {"perf 4 KiB", {false, true, g_opt.nAnswerPages}, 0, 0},
        {"ring 64 B", {true, false, 0}, 0.95, 1.5},
        {"ring 4 KiB", {true, true, 0}, 0.90, 0},
    };
    for (const Row& row : rows) {
        std::vector<double> rawShare, share, ofRaw, rawNs, ns, cpuX;
        for (int r = 0; r < g_opt.nRounds; ++r) {
            const CountTally raw = RawCountRound(row.setup, load);
            const CountTally cli = CliCountRound(row.setup, load);
            // A pair counts only when both sides completed, so the six vectors keep equal lengths
            // and the same index means the same round.
            if (!raw.bOk || !cli.bOk) {
                continue;
            }
            rawShare.push_back(raw.Share());
            share.push_back(cli.Share());
            // A raw round that counted nothing gives a ratio of 0 instead of a division by zero.
            ofRaw.push_back(raw.Share() > 0 ? cli.Share() / raw.Share() : 0);
            rawNs.push_back(raw.CpuNsPerRecord());
            ns.push_back(cli.CpuNsPerRecord());
            cpuX.push_back(raw.CpuNsPerRecord() > 0 ? cli.CpuNsPerRecord() / raw.CpuNsPerRecord()
                                                    : 0);
            if (g_opt.bVerbose) {
                std::fprintf(
                    stderr,
                    "%-14s round %d: raw %llu of %llu calls, %.3f s CPU | command %llu of %llu calls, "
                    "%.3f s CPU\n",
                    row.pszName, r + 1, static_cast<unsigned long long>(raw.ullCounted),
                    static_cast<unsigned long long>(raw.ullCalls), raw.dCpuSec,
                    static_cast<unsigned long long>(cli.ullCounted),
                    static_cast<unsigned long long>(cli.ullCalls), cli.dCpuSec);
            }
        }
        // Without this, the medians of empty vectors would print as a row of zeros that looks
        // measured.
        if (share.empty()) {
            std::fprintf(g_pOut, "%-14s no round completed (--verbose says why)\n", row.pszName);
            continue;
        }
        const double dOfRaw = Median(ofRaw), dCpuX = Median(cpuX);
        std::fprintf(g_pOut, "%-14s %8.2f %% %8.2f %% %7.3f %12.0f %12.0f %7.2f", row.pszName,
                     Median(rawShare) * 100, Median(share) * 100, dOfRaw, Median(rawNs), Median(ns),
                     dCpuX);
        if (row.dShareTarget > 0) {
            // For ring 64 B, 0.96 of raw's share at 1.40 times its CPU is ok, while 0.96 at 1.60
            // times is a MISS. Ring 4 KiB has no CPU target, so its share alone decides.
            const bool bOk =
                dOfRaw >= row.dShareTarget && (row.dCpuTarget == 0 || dCpuX <= row.dCpuTarget);
            std::fprintf(g_pOut, "   of raw >= %.2f", row.dShareTarget);
            if (row.dCpuTarget > 0) {
                std::fprintf(g_pOut, ", CPU <= %.1fx", row.dCpuTarget);
            }
            std::fprintf(g_pOut, ": %s", bOk ? "ok" : "MISS");
        }
        std::fputc('\n', g_pOut);
        // A row takes many rounds to measure, so it is pushed out as soon as it is complete.
        std::fflush(g_pOut);
    }
    std::fputc('\n', g_pOut);
}

}  // namespace movra_cli_bench
