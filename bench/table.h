// The table: one row per figure, filled round by round, printed as the
// median of each side and the median of the per-round ratios (library / raw).
#ifndef MOVRA_BENCH_TABLE_H
#define MOVRA_BENCH_TABLE_H

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace movra_bench {

extern FILE* g_pOut;  // the table; stdout itself is /dev/null

double Median(std::vector<double> v);

struct Row {
    Row(const char* pszName, bool bHigherBetter, double dScale, const char* pszUnit,
        bool bTarget = true)
        : strName(pszName),
          bHigherBetter(bHigherBetter),
          dScale(dScale),
          pszUnit(pszUnit),
          bTarget(bTarget)
    {}

    std::string strName;
    bool bHigherBetter;
    double dScale;  // from the measured unit to the printed one
    const char* pszUnit;
    bool bTarget;  // false: a breakdown, shown without a target
    std::vector<double> vecLib, vecRaw, vecRatio;
};

void AddRound(Row& row, double dLib, double dRaw);

// nRounds rounds, the library first in each, then raw, so that drift of the
// machine hits both sides alike.  Each measure yields one figure per row.
template <size_t N, class Lib, class Raw>
void AlternateRounds(int nRounds, const std::array<Row*, N>& rows, Lib measureLib, Raw measureRaw)
{
    for (int r = 0; r < nRounds; ++r) {
        const std::array<double, N> lib = measureLib();
        const std::array<double, N> raw = measureRaw();
        for (size_t i = 0; i < N; ++i) {
            AddRound(*rows[i], lib[i], raw[i]);
        }
    }
}

template <class Lib, class Raw>
void AlternateRounds(int nRounds, Row& row, Lib measureLib, Raw measureRaw)
{
    AlternateRounds<1>(
        nRounds, {&row}, [&] { return std::array<double, 1>{measureLib()}; },
        [&] { return std::array<double, 1>{measureRaw()}; });
}

// Medians and the ratio against its target (if the row has one).
void PrintRow(const Row& row);

// Small fixed amounts: the difference says more than a ratio would.
void PrintDifference(const Row& row);

}  // namespace movra_bench

#endif
