// movraebpf_cli_bench: the movraebpf command against a host that only
// counts records through the library, on the same object and the same
// producer load, rounds alternating host, command, host, command...; its
// --count-by against libbpf alone counting by the same field; then what
// each output format costs per record against a memcpy of its bytes.
#include "cli_bench.h"

#include <getopt.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace movra_cli_bench {

// Starts with the defaults of CliBenchOptions; ParseOptions changes it before the first figure
// runs, and the figures only read it.
CliBenchOptions g_opt;
// The tables go here and not to stdout, because main points stdout at /dev/null.
FILE* g_pOut = stdout;

// Works on its own copy, so the caller's vector keeps its round order. {3, 1, 2} gives 2, and {4,
// 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> v)
{
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

namespace {

// Splits at commas and drops empty pieces, so "1,,4" gives 1 and 4, and an empty argument gives an
// empty list.
std::vector<std::string> SplitList(const char* psz)
{
    std::vector<std::string> out;
    std::stringstream ss(psz);
    for (std::string str; std::getline(ss, str, ',');) {
        if (!str.empty()) {
            out.push_back(str);
        }
    }
    return out;
}

void Usage(FILE* pTo)
{
    // A fresh object supplies the numbers shown, so they stay the built-in defaults even when
    // options already read have changed g_opt.
    const CliBenchOptions def;
    std::fprintf(pTo,
                 "usage: movraebpf_cli_bench [options]\n"
                 "  --rounds N        alternating host/command rounds per row (default %d)\n"
                 "  --seconds S       producer time per round (default %g)\n"
                 "  --producers N     producer threads (default %d)\n"
                 "  --pages LIST      pages per CPU to measure, e.g. 1,2,4,8 (default 8)\n"
                 "  --formats LIST    text,json,typed,hist (default all; hist: --hist in place of\n"
                 "                    the records)\n"
                 "  --outputs LIST    file,pipe,stall (default file,pipe; stall: a pipe whose\n"
                 "                    reader pauses 50 ms every 250 ms)\n"
                 "  --no-bpftrace     leave bpftrace out even when installed\n"
                 "  --no-ring         leave the ring buffer rows out\n"
                 "  --only WHAT       delivery (perf and ring buffer rows), ring (those\n"
                 "                    alone), answers (--count-by against libbpf alone),\n"
                 "                    formats, memory (peak RSS with and without -c) or\n"
                 "                    latency (event to line, against libbpf alone)\n"
                 "  --answer-pages N  perf buffer pages per CPU of the answers rows (default %d)\n"
                 "  --quick           tiny parameters, for a smoke run\n"
                 "  --verbose         every round on stderr\n",
                 def.nRounds, def.dSeconds, def.nProducers, def.nAnswerPages);
}

// Returns the exit status when the program should end at once, or -1 to go on. Options take effect
// in the order given, so a later one overrides an earlier one that sets the same field.
int ParseOptions(int argc, char** argv)
{
    // The letters only name the cases of the switch below. The short option string is "h", so -h
    // is the one short form accepted.
    static const option kLong[] = {
        {"rounds", required_argument, nullptr, 'r'},
        {"seconds", required_argument, nullptr, 's'},
        {"producers", required_argument, nullptr, 'p'},
        {"pages", required_argument, nullptr, 'P'},
        {"formats", required_argument, nullptr, 'f'},
        {"outputs", required_argument, nullptr, 'o'},
        {"no-bpftrace", no_argument, nullptr, 'B'},
        {"only", required_argument, nullptr, 'O'},
        {"no-ring", no_argument, nullptr, 'R'},
        {"answer-pages", required_argument, nullptr, 'A'},
        {"quick", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    for (int c; (c = getopt_long(argc, argv, "h", kLong, nullptr)) != -1;) {
        switch (c) {
        case 'r':
            // atoi gives 0 for text that is not a number, which becomes 1 here; each row thus gets
            // at least one round.
            g_opt.nRounds = std::max(1, std::atoi(optarg));
            break;
        case 's':
            // Zero, negative or unreadable values end up at 0.05 s, so the producers have some
            // time to run.
            g_opt.dSeconds = std::max(0.05, std::atof(optarg));
            break;
        case 'p':
            g_opt.nProducers = std::max(1, std::atoi(optarg));
            break;
        case 'P':
            // The list replaces the default of 8 pages instead of adding to it.
            g_opt.pages.clear();
            for (const std::string& str : SplitList(optarg)) {
                g_opt.pages.push_back(std::atoi(str.c_str()));
            }
            break;
        case 'f':
            g_opt.formats = SplitList(optarg);
            break;
        case 'o':
            g_opt.outputs = SplitList(optarg);
            break;
        case 'B':
            g_opt.bBpftrace = false;
            break;
        case 'R':
            g_opt.bRing = false;
            break;
        case 'A':
            g_opt.nAnswerPages = std::max(1, std::atoi(optarg));
            break;
        case 'O':
            // Every figure's switch is set from the one word, which turns the others off. "ring"
            // counts as delivery with bPerf off, which sends DeliveryFigure straight to the ring
            // buffer rows.
            g_opt.bDelivery = std::string(optarg) == "delivery" || std::string(optarg) == "ring";
            g_opt.bPerf = std::string(optarg) != "ring";
            g_opt.bFormats = std::string(optarg) == "formats";
            g_opt.bMemory = std::string(optarg) == "memory";
            g_opt.bAnswers = std::string(optarg) == "answers";
            g_opt.bLatency = std::string(optarg) == "latency";
            break;
        case 'q':
            // Overwrites what earlier options set, while options after --quick still apply:
            // "--quick --rounds 3" runs three rounds, "--rounds 3 --quick" runs one. It does not
            // choose figures; --only does that.
            g_opt.nRounds = 1;
            g_opt.dSeconds = 0.2;
            g_opt.nProducers = 2;
            g_opt.formats = {"text", "json"};
            g_opt.outputs = {"pipe"};
            g_opt.bBpftrace = false;
            g_opt.nFormatRecords = 20000;
            break;
        case 'v':
            g_opt.bVerbose = true;
            break;
        case 'h':
            Usage(stdout);
            return 0;
        // getopt_long has already named the bad option on stderr by itself, so only the usage
        // follows.
        default:
            Usage(stderr);
            return 2;
        }
    }
    // getopt_long moves plain arguments behind the options, so anything left at optind is a word
    // the benchmark does not take.
    if (optind != argc) {
        Usage(stderr);
        return 2;
    }
    return -1;
}

// The results of one side and output, with one entry per completed round in each vector. The same
// index means the same pair of rounds.
struct DeliveryRow {
    std::string strName;
    std::vector<double> rate, lost, hostRate, hostLost, ratio, lostDelta;
};

// Both sides' rates are records over their own round's producer time. With 900 records and 100
// lost in 1 s against a host's 1000 and none lost, the ratio is 0.9 and the lost delta 0.1.
// Comparing within the pair keeps a slow spell of the machine from weighing on one side only.
void Add(DeliveryRow& row, const Tally& side, const Tally& host)
{
    const double dRate = static_cast<double>(side.ullRecords) / side.dSeconds;
    const double dHost = static_cast<double>(host.ullRecords) / host.dSeconds;
    row.rate.push_back(dRate);
    row.lost.push_back(side.LostShare());
    row.hostRate.push_back(dHost);
    row.hostLost.push_back(host.LostShare());
    // A host that received nothing gives 0 here, not a division by zero.
    row.ratio.push_back(dHost > 0 ? dRate / dHost : 0);
    row.lostDelta.push_back(side.LostShare() - host.LostShare());
    if (g_opt.bVerbose) {
        // The round number is the size after the push above, so it counts completed pairs and
        // skips failed ones.
        std::fprintf(stderr,
                     "%-24s round %zu: %llu records %llu lost in %.2f s | host %llu records "
                     "%llu lost in %.2f s\n",
                     row.strName.c_str(), row.rate.size(),
                     static_cast<unsigned long long>(side.ullRecords),
                     static_cast<unsigned long long>(side.ullLost), side.dSeconds,
                     static_cast<unsigned long long>(host.ullRecords),
                     static_cast<unsigned long long>(host.ullLost), host.dSeconds);
    }
}

// The ratio and the loss difference are medians over the pairs, not differences between the
// medians printed to their left.
void PrintRow(const DeliveryRow& row, bool bTarget)
{
    // No pair of rounds completed, so there is nothing to take a median of and the row is left
    // out.
    if (row.rate.empty()) {
        return;
    }
    const double dRatio = Median(row.ratio);
    // From a fraction to percentage points: a delta of 0.004 prints as +0.40.
    const double dDelta = Median(row.lostDelta) * 100;
    std::fprintf(g_pOut, "%-24s %8.3f M/s %7.2f %% %8.3f M/s %7.2f %% %7.3f %+8.2f",
                 row.strName.c_str(), Median(row.rate) * 1e-6, Median(row.lost) * 100,
                 Median(row.hostRate) * 1e-6, Median(row.hostLost) * 100, dRatio, dDelta);
    if (bTarget) {
        // Both conditions must hold: 0.97 with +0.30 points is ok, 0.97 with +0.70 is a MISS.
        // Losing less than the host gives a negative delta, which meets the second one.
        std::fprintf(g_pOut, "   %s", dRatio >= 0.95 && dDelta <= 0.5 ? "ok" : "MISS");
    }
    std::fputc('\n', g_pOut);
    std::fflush(g_pOut);
}

// The name has the same width as in PrintRow, so the reason starts where the figures would.
void PrintSkip(const std::string& strName, const char* pszWhy)
{
    std::fprintf(g_pOut, "%-24s %s\n", strName.c_str(), pszWhy);
    std::fflush(g_pOut);
}

}  // namespace

// The same rows on a ring buffer of 4 MiB, against a counting host on the
// Probes face.
void RingRows(bool bTyped)
{
    // The load is the same one the perf rows use, for the host and the command alike.
    const Load load = {g_opt.nProducers, g_opt.dSeconds};
    std::fprintf(
        g_pOut,
        "CLI against a counting host on a ring buffer (4 MiB): %d producer threads on getppid, "
        "%.2f s rounds, median of %d; lost: calls without a record\n",
        load.nProducers, load.dSeconds, g_opt.nRounds);
    std::fprintf(g_pOut, "%-24s %12s %9s %12s %9s %7s %8s   %s\n", "side", "delivered", "lost",
                 "host", "host lost", "ratio", "lost pp", "target: ratio >= 0.95, +0.5 pp");
    for (const std::string& strOut : g_opt.outputs) {
        for (const std::string& strFormat : g_opt.formats) {
            DeliveryRow row;
            row.strName = "ring " + strFormat + " > " + strOut;
            // Formats this build of the command cannot produce are passed over without a line of
            // their own.
            if ((strFormat == "typed" && !bTyped) ||
                (strFormat == "hist" && !CliHasOption("--hist"))) {
                continue;
            }
            for (int r = 0; r < g_opt.nRounds; ++r) {
                const Tally host = CountingRingHostRound(load);
                // The last argument selects the ring buffer object, so the page count of 0 has no
                // effect.
                const Tally side = CliRound(0, strFormat, strOut, load, true);
                if (host.bOk && side.bOk) {
                    Add(row, side, host);
                }
            }
            PrintRow(row, true);
        }
    }
    std::fputc('\n', g_pOut);
}

// Runs one table per page count, then the ring buffer rows. The command's options are looked up
// once, before the rounds, so these lookups do not run between measurements.
void DeliveryFigure()
{
    const bool bTyped = CliHasOption("--record");
    const bool bHist = CliHasOption("--hist");
    // Set by --only ring: the ring rows are the whole figure, and neither the page list nor
    // bpftrace is used.
    if (!g_opt.bPerf) {
        RingRows(bTyped);
        return;
    }
    // bpftrace is looked for only when it was not turned off.
    const bool bBpftrace = g_opt.bBpftrace && HaveBpftrace();
    const Load load = {g_opt.nProducers, g_opt.dSeconds};
    for (int nPages : g_opt.pages) {
        std::fprintf(g_pOut,
                     "CLI against a counting host: %d producer threads on getppid, %d pages per "
                     "CPU, %.2f s rounds, median of %d\n",
                     load.nProducers, nPages, load.dSeconds, g_opt.nRounds);
        std::fprintf(g_pOut, "%-24s %12s %9s %12s %9s %7s %8s   %s\n", "side", "delivered", "lost",
                     "host", "host lost", "ratio", "lost pp", "target: ratio >= 0.95, +0.5 pp");
        for (const std::string& strOut : g_opt.outputs) {
            for (const std::string& strFormat : g_opt.formats) {
                DeliveryRow row;
                row.strName = "movraebpf " + strFormat + " > " + strOut;
                if (strFormat == "typed" && !bTyped) {
                    PrintSkip(row.strName, "left out: this build of the command has no --record");
                    continue;
                }
                if (strFormat == "hist" && !bHist) {
                    PrintSkip(row.strName, "left out: this build of the command has no --hist");
                    continue;
                }
                for (int r = 0; r < g_opt.nRounds; ++r) {
                    // Every format and output measures its own host rounds again, each right
                    // before the command round it is compared with, instead of sharing one host
                    // figure taken earlier.
                    const Tally host = CountingHostRound(nPages, load);
                    const Tally side = CliRound(nPages, strFormat, strOut, load);
                    if (host.bOk && side.bOk) {
                        Add(row, side, host);
                    }
                }
                PrintRow(row, true);
            }
        }
        // The line appears only when bpftrace was wanted but not found; after --no-bpftrace
        // nothing is said.
        if (g_opt.bBpftrace && !bBpftrace) {
            PrintSkip("bpftrace", "left out: not installed (apt-get install bpftrace)");
        }
        // bpftrace keeps its own buffer size (64 pages per CPU by default).
        for (const std::string& strOut : bBpftrace ? g_opt.outputs : std::vector<std::string>{}) {
            DeliveryRow row;
            row.strName = "bpftrace > " + strOut;
            for (int r = 0; r < g_opt.nRounds; ++r) {
                const Tally host = CountingHostRound(nPages, load);
                const Tally side = BpftraceRound(strOut, load);
                if (host.bOk && side.bOk) {
                    Add(row, side, host);
                }
            }
            // bpftrace is shown for comparison, so its row carries no ok or MISS.
            PrintRow(row, false);
        }
        std::fputc('\n', g_pOut);
    }
    // Outside the loop over page counts, because the ring buffer's size does not depend on them
    // and one table is enough.
    if (g_opt.bRing) {
        RingRows(bTyped);
    }
}

}  // namespace movra_cli_bench

int main(int argc, char** argv)
{
    using namespace movra_cli_bench;
    // The library's progress lines are the host's cost, not the table's.
    g_pOut = fdopen(dup(STDOUT_FILENO), "w");
    // This has to come after the dup above: the copied descriptor still leads to the original
    // output when freopen turns stdout to /dev/null. In the other order the tables would go to
    // /dev/null too.
    if (g_pOut == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::perror("movraebpf_cli_bench: cannot set up output");
        return 1;
    }
    const int nExit = ParseOptions(argc, argv);
    // 0 is an exit status as well, so only the negative value means that the figures should run.
    if (nExit >= 0) {
        return nExit;
    }
    struct utsname uts;
    uname(&uts);
    // Rates and CPU costs depend on the machine, so its CPU count and kernel release head the
    // output.
    std::fprintf(g_pOut, "%ld CPUs, kernel %s\n\n", sysconf(_SC_NPROCESSORS_ONLN), uts.release);
    // The figures run in this fixed order, whatever the order of the options.
    if (g_opt.bDelivery) {
        DeliveryFigure();
    }
    if (g_opt.bAnswers) {
        AnswersFigure();
    }
    if (g_opt.bLatency) {
        LatencyFigure();
    }
    if (g_opt.bFormats) {
        FormatFigure();
    }
    if (g_opt.bMemory) {
        CliMemoryFigure();
    }
    return 0;
}
