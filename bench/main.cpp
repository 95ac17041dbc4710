// movraebpf_bench: the library against raw libbpf on the same BPF object, in
// one process.  Rounds alternate library, raw, library, raw... so that drift
// of the machine hits both sides alike; each figure reports the median of
// each side and the median of the per-round ratios (library / raw).
//
// The library's progress lines go to /dev/null (they are part of its cost);
// the table goes to the original standard output.
#include "figures.h"
#include "options.h"
#include "process.h"
#include "sides.h"
#include "table.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace movra_bench {

namespace {

std::string CpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.compare(0, 10, "model name") == 0) {
            const size_t nColon = strLine.find(':');
            return nColon == std::string::npos ? strLine : strLine.substr(nColon + 2);
        }
    }
    return "unknown";
}

void PrintHeader()
{
    struct utsname uts;
    uname(&uts);
    std::fprintf(g_pOut, "machine: %s, %ld CPUs, kernel %s\n", CpuModel().c_str(),
                 sysconf(_SC_NPROCESSORS_ONLN), uts.release);
    std::fprintf(g_pOut,
                 "rounds %d (uprobes: %d rounds of %d), delivery %.2f s a round, "
                 "drain %d x %d records a round\n\n",
                 g_opt.nRounds, g_opt.nUprobeRounds, g_opt.nUprobes, g_opt.dSeconds,
                 g_opt.nDrainCycles, g_opt.nDrainBurst);
}

// The figure, if --only leaves it in; its rows go out before the next starts.
template <class Figure>
void Run(const char* pszName, Figure figure)
{
    if (Want(pszName)) {
        figure();
        std::fflush(g_pOut);
    }
}

int RunAll()
{
    PrintHeader();
    std::fflush(g_pOut);
    PinTo(g_cpus.nConsumer);

    AllocTally libAllocs, rawAllocs;
    Run("delivery", DeliveryFigure);
    Run("drain", [&] { DrainFigure(libAllocs, rawAllocs); });
    Run("uprobe", UprobeAttachFigure);
    Run("start", StartStopFigure);
    Run("memory", MemoryFigure);
    // Counted during the drain figure, shown below the figures with ratios.
    Run("drain", [&] { PrintAllocations(libAllocs, rawAllocs); });
    Run("hit", UprobeHitFigure);
    Run("filter", FilterCostFigure);
    return 0;
}

}  // namespace

}  // namespace movra_bench

int main(int argc, char** argv)
{
    using namespace movra_bench;
    g_pOut = RedirectStdout();
    g_uTgid = static_cast<uint32_t>(getpid());
    const int nExit = ParseOptions(argc, argv, g_pOut, g_opt);
    if (nExit >= 0) {
        return nExit;
    }
    if (!g_opt.strMemoryChild.empty()) {
        return MemoryChild(g_opt.strMemoryChild);
    }
    PickCpus();
    return RunAll();
}
