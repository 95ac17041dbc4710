/*
 * Turns the command line into an Options value and tells which figures it selects. ParseOptions
 * resets its target to the defaults, holds explicitly given sizes aside, applies the quick preset,
 * lays the explicit sizes on top and checks the result. Want reads g_opt, not the object
 * ParseOptions filled, so the parsed values must be in g_opt before it is asked.
 */
#include "options.h"

#include <getopt.h>

#include <cstdlib>
#include <optional>

namespace movra_bench {

Options g_opt;

namespace {

void Usage(FILE* pTo)
{
    // A fresh object, so the help shows the built-in defaults whatever has been parsed so far.
    const Options full;
    std::fprintf(pTo,
                 "usage: movraebpf_bench [options]\n"
                 "  --rounds N           alternating library/raw rounds per figure (default %d)\n"
                 "  --seconds S          producer time per delivery round (default %g)\n"
                 "  --uprobes N          uprobes per attach+detach round, 1..%d (default %d)\n"
                 "  --uprobe-rounds N    rounds of the attach+detach figure (default %d)\n"
                 "  --quick              tiny parameters, for a smoke run\n"
                 "  --verbose            print every round's figures on stderr\n"
                 "  --only LIST          only these figures: delivery,drain,uprobe,start,\n"
                 "                       memory,hit,filter (the allocation counts come with\n"
                 "                       drain)\n",
                 full.nRounds, full.dSeconds, MOVRA_BENCH_FUNCS, full.nUprobes, full.nUprobeRounds);
}

// Small enough for a smoke run that still walks every code path.
void MakeQuick(Options& opt)
{
    // Overwrites sizes only; the figure list and the verbose flag stay as parsed.
    opt.nRounds = 1;
    opt.nUprobeRounds = 1;
    opt.dSeconds = 0.2;
    opt.nUprobes = 3;
    opt.nDrainBurst = 5000;
    opt.nDrainCycles = 2;
    opt.nStartCycles = 1;
    opt.nHits = 2000;
}

}  // namespace

int ParseOptions(int argc, char** argv, FILE* pHelp, Options& opt)
{
    static const option kLong[] = {
        {"rounds", required_argument, nullptr, 'r'},
        {"seconds", required_argument, nullptr, 's'},
        {"uprobes", required_argument, nullptr, 'u'},
        {"uprobe-rounds", required_argument, nullptr, 'U'},
        {"quick", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"only", required_argument, nullptr, 'o'},
        {"memory-child", required_argument, nullptr, 'm'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Given on the command line, these win over --quick wherever it stands.
    std::optional<int> nRounds, nUprobeRounds, nUprobes;
    // An empty optional means the option was not given, which keeps an explicit 0 distinct so that
    // the range check can reject it.
    std::optional<double> dSeconds;
    opt = Options{};
    for (int c; (c = getopt_long(argc, argv, "", kLong, nullptr)) != -1;) {
        switch (c) {
        case 'r':
            // Text without a leading number becomes 0, which the range check turns into a usage
            // error.
            nRounds = std::atoi(optarg);
            break;
        case 's':
            dSeconds = std::atof(optarg);
            break;
        case 'u':
            nUprobes = std::atoi(optarg);
            break;
        case 'U':
            nUprobeRounds = std::atoi(optarg);
            break;
        case 'q':
            opt.bQuick = true;
            break;
        case 'v':
            opt.bVerbose = true;
            break;
        case 'o':
            opt.strOnly = optarg;
            break;
        case 'm':
            opt.strMemoryChild = optarg;
            break;
        case 'h':
            Usage(pHelp);
            return 0;
        default:
            Usage(stderr);
            return 2;
        }
    }
    // getopt_long leaves optind at the first argument that is not an option, so a stray word ends
    // here.
    if (optind != argc) {
        Usage(stderr);
        return 2;
    }
    if (opt.bQuick) {
        MakeQuick(opt);
    }
    // For "--rounds 5 --quick" the preset has set 1 round and 3 uprobes; the explicit 5 replaces
    // the 1, and the 3 stays.
    opt.nRounds = nRounds.value_or(opt.nRounds);
    opt.nUprobeRounds = nUprobeRounds.value_or(opt.nUprobeRounds);
    opt.nUprobes = nUprobes.value_or(opt.nUprobes);
    opt.dSeconds = dSeconds.value_or(opt.dSeconds);
    // Checked after merging, so one test covers defaults, preset and explicit values alike.
    if (opt.nRounds < 1 || opt.nUprobeRounds < 1 || opt.dSeconds <= 0 || opt.nUprobes < 1 ||
        opt.nUprobes > MOVRA_BENCH_FUNCS) {
        Usage(stderr);
        return 2;
    }
    return -1;
}

bool Want(const char* pszFigure)
{
    if (g_opt.strOnly.empty()) {
        return true;
    }
    // Commas at both ends make only whole names match: "uprobe,hit" becomes ",uprobe,hit,", which
    // contains ",hit," but not ",probe,".
    const std::string strList = "," + g_opt.strOnly + ",";
    return strList.find(std::string(",") + pszFigure + ",") != std::string::npos;
}

}  // namespace movra_bench
