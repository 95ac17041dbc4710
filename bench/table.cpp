/*
 * Gathers paired timings of a library side and a raw side and prints their medians. AddRound
 * appends to a row's three vectors together, so equal indexes mean the same round. PrintRow judges
 * the median of the round ratios, PrintDifference the median of the round differences, and both
 * print nothing for a row without rounds.
 */
#include "table.h"

#include "options.h"

#include <algorithm>

namespace movra_bench {

FILE* g_pOut = stdout;

// Takes a copy because sorting the row's own vector would break the pairing by round. An even
// count averages the middle two: 1, 2, 4, 10 gives 3.
double Median(std::vector<double> v)
{
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

void AddRound(Row& row, double dLib, double dRaw)
{
    // A raw figure of 0 gives ratio 0 instead of a division by zero.
    const double dRatio = dRaw != 0 ? dLib / dRaw : 0;
    if (g_opt.bVerbose) {
        std::fprintf(stderr, "%-34s round %zu: library %.6g raw %.6g ratio %.4f\n",
                     row.strName.c_str(), row.vecLib.size() + 1, dLib, dRaw, dRatio);
    }
    row.vecLib.push_back(dLib);
    row.vecRaw.push_back(dRaw);
    row.vecRatio.push_back(dRatio);
}

namespace {

std::string Fmt(double d)
{
    char buf[32];
    if (d >= 100) {
        std::snprintf(buf, sizeof(buf), "%.0f", d);
    } else if (d >= 10) {
        std::snprintf(buf, sizeof(buf), "%.1f", d);
    } else {
        std::snprintf(buf, sizeof(buf), "%.2f", d);
    }
    return buf;
}

// One side's median, scaled, with its unit.
std::string Cell(const Row& row, const std::vector<double>& vec)
{
    return Fmt(Median(vec) * row.dScale) + " " + row.pszUnit;
}

}  // namespace

void PrintRow(const Row& row)
{
    if (row.vecRatio.empty()) {
        return;
    }
    const double dRatio = Median(row.vecRatio);
    std::fprintf(g_pOut, "%-34s %14s %14s %7.3f", row.strName.c_str(),
                 Cell(row, row.vecLib).c_str(), Cell(row, row.vecRaw).c_str(), dRatio);
    if (row.bTarget) {
        // Two percent is allowed in the bad direction: 0.985 is ok where higher is better, 1.03 is
        // a MISS where lower is.
        const bool bOk = row.bHigherBetter ? dRatio >= 0.98 : dRatio <= 1.02;
        std::fprintf(g_pOut, "  %s %s", row.bHigherBetter ? ">= 0.98" : "<= 1.02",
                     bOk ? "ok" : "MISS");
    }
    std::fputc('\n', g_pOut);
}

void PrintDifference(const Row& row)
{
    if (row.vecLib.empty()) {
        return;
    }
    std::vector<double> vecDiff;
    for (size_t i = 0; i < row.vecLib.size(); ++i) {
        vecDiff.push_back(row.vecLib[i] - row.vecRaw[i]);
    }
    std::fprintf(g_pOut, "%-34s %14s %14s  %+.0f %s (median difference)\n", row.strName.c_str(),
                 Cell(row, row.vecLib).c_str(), Cell(row, row.vecRaw).c_str(),
                 Median(vecDiff) * row.dScale, row.pszUnit);
}

}  // namespace movra_bench
