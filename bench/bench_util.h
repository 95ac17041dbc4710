// What every part of the benchmark uses: the clock and the way out.
#ifndef MOVRA_BENCH_UTIL_H
#define MOVRA_BENCH_UTIL_H

#include <chrono>

namespace movra_bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// One line on stderr, then exit status 1.
[[noreturn]] void Die(const char* pszFmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace movra_bench

#endif
