// Memory: what a working instance with traffic adds to a fresh process,
// measured in a child run of this program for each side.
#include "figures.h"
#include "options.h"
#include "process.h"
#include "sides.h"
#include "table.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace movra_bench {

namespace {

long ReadStatusKb(const char* pszField)
{
    std::ifstream in("/proc/self/status");
    std::string strLine;
    const size_t nLen = std::strlen(pszField);
    while (std::getline(in, strLine)) {
        if (strLine.compare(0, nLen, pszField) == 0 && strLine.size() > nLen &&
            strLine[nLen] == ':') {
            return std::atol(strLine.c_str() + nLen + 1);
        }
    }
    return -1;
}

// In the child: a working instance with traffic, then the resident set
// before and at its peak.
template <class Side>
int WorkAndReport()
{
    const long lBase = ReadStatusKb("VmRSS");
    const long lBaseAnon = ReadStatusKb("RssAnon");
    Side side;
    side.Start(kDeliveryPages);
    side.AttachTracepoint();
    FireGetppid(10000);
    PollUntilEmpty(side);
    const long lPeak = ReadStatusKb("VmHWM");
    const long lAnon = ReadStatusKb("RssAnon");
    side.DetachTracepoint();
    side.Stop();
    std::fprintf(g_pOut, "%ld %ld %ld %ld\n", lBase, lPeak, lBaseAnon, lAnon);
    std::fflush(g_pOut);
    return 0;
}

// KiB: the process's VmHWM; VmHWM above the start's VmRSS; anonymous
// memory added while working.
std::array<double, 3> MemoryOf(const char* pszSide)
{
    std::string strOut;
    long lBase = 0, lPeak = 0, lBaseAnon = 0, lAnon = 0;
    if (!RunSelf({"--memory-child", pszSide}, strOut) ||
        std::sscanf(strOut.c_str(), "%ld %ld %ld %ld", &lBase, &lPeak, &lBaseAnon, &lAnon) != 4) {
        Die("memory child (%s) failed", pszSide);
    }
    return {static_cast<double>(lPeak), static_cast<double>(lPeak - lBase),
            static_cast<double>(lAnon - lBaseAnon)};
}

}  // namespace

int MemoryChild(const std::string& strSide)
{
    if (strSide == "lib") {
        return WorkAndReport<LibSide>();
    }
    if (strSide == "raw") {
        return WorkAndReport<RawSide>();
    }
    Die("unknown side %s", strSide.c_str());
}

void MemoryFigure()
{
    Row peak("peak RSS (VmHWM) of the process", false, 1.0, "KiB");
    Row added("  added by start+traffic", false, 1.0, "KiB");
    Row anon("  of which anonymous", false, 1.0, "KiB");
    AlternateRounds<3>(
        g_opt.nRounds, {&peak, &added, &anon}, [] { return MemoryOf("lib"); },
        [] { return MemoryOf("raw"); });
    PrintRow(peak);
    PrintDifference(added);
    PrintDifference(anon);
}

}  // namespace movra_bench
