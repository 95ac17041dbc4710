// The command line: sizes of the figures and which figures run.
#ifndef MOVRA_BENCH_OPTIONS_H
#define MOVRA_BENCH_OPTIONS_H

#include <cstdio>
#include <string>

namespace movra_bench {

struct Options {
    int nRounds = 15;
    int nUprobeRounds = 7;  // each costs ~2 x N detaches of ~100 ms
    double dSeconds = 0.3;
    int nUprobes = 20;
    int nDrainBurst = 20000;  // records per fill; the drain buffer holds ~131k
    int nDrainCycles = 4;     // fills per round and side
    int nStartCycles = 40;    // start+stop cycles per round and side
    int nHits = 100000;       // calls for the per-hit uprobe cost
    bool bQuick = false;
    bool bVerbose = false;       // every round's figures on stderr
    std::string strOnly;         // comma-separated figure names; empty: all
    std::string strMemoryChild;  // "lib" or "raw": run as the memory figure's child
};

extern Options g_opt;

// Fills opt from the command line.  Returns -1 to go on, otherwise the exit
// status: 0 after the help text (written to pHelp), 2 after a usage error.
int ParseOptions(int argc, char** argv, FILE* pHelp, Options& opt);

// Whether --only leaves this figure in.
bool Want(const char* pszFigure);

}  // namespace movra_bench

#endif
