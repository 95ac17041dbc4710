// The attachment registry without kernel links: the wide off request's
// walk and the key builders, over registries of growing size.
// The walk should cost O(k + log n): flat in n for a fixed k.
#include "singleton/link_registry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

const char kProg[] = "on_bench_uprobe";
const char kTarget[] = "/opt/bench/libtarget.so";

using Registry = LinkRegistry<int>;

// n - k unrelated keys, sorting both before and after the k keys that the
// wide off request will match.
Registry MakeRegistry(long n, long k)
{
    Registry reg;
    for (long i = 0; reg.size() < static_cast<size_t>(n - k); ++i) {
        const char* pszProg = (i % 2) != 0 ? kProg : "zz_other_prog";
        reg.emplace(LinkId::UprobeV2(pszProg, "/opt/lib" + std::to_string(i % 97) + ".so",
                                     0x1000 + 16 * static_cast<uint64_t>(i)),
                    0);
    }
    return reg;
}

void AddMatches(Registry& reg, long k)
{
    for (long j = 0; j < k; ++j) {
        reg.emplace(LinkId::UprobeV2(kProg, kTarget, 0x4000 + 32 * static_cast<uint64_t>(j)), 1);
    }
}

// Only the erase is timed; the k entries are put back between iterations.
// erase(reg) returns how many entries it took out.
template <class Erase>
void TimeWideOff(benchmark::State& state, Erase erase)
{
    const long n = state.range(0);
    const long k = state.range(1);
    Registry reg = MakeRegistry(n, k);
    for (auto _ : state) {
        AddMatches(reg, k);
        const auto t0 = std::chrono::steady_clock::now();
        const size_t nErased = erase(reg);
        const auto t1 = std::chrono::steady_clock::now();
        if (nErased != static_cast<size_t>(k)) {
            state.SkipWithError("the walk erased a wrong number of entries");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["n"] = static_cast<double>(n);
    state.counters["k"] = static_cast<double>(k);
}

void BM_WideOff(benchmark::State& state)
{
    TimeWideOff(state, [](Registry& reg) {
        return EraseAllOffsets(reg, kProg, kTarget, [](const LinkId&, int) {});
    });
}
BENCHMARK(BM_WideOff)
    ->UseManualTime()
    ->Args({10, 4})
    ->Args({1000, 4})
    ->Args({100000, 4})
    ->Args({100000, 1})
    ->Args({100000, 16})
    ->Args({100000, 64});

// For contrast: the same request as a scan of the whole registry.
void BM_WideOffFullScan(benchmark::State& state)
{
    TimeWideOff(state, [](Registry& reg) {
        size_t nErased = 0;
        for (auto it = reg.begin(); it != reg.end();) {
            if (it->first.kind == LinkKind::kUprobeV2 && it->first.strProg == kProg &&
                it->first.strPath == kTarget) {
                it = reg.erase(it);
                ++nErased;
            } else {
                ++it;
            }
        }
        return nErased;
    });
}
BENCHMARK(BM_WideOffFullScan)->UseManualTime()->Args({10, 4})->Args({1000, 4})->Args({100000, 4});

// The exact-key lookup every request makes first.
void BM_ExactLookup(benchmark::State& state)
{
    const long n = state.range(0);
    Registry reg = MakeRegistry(n, 4);
    AddMatches(reg, 4);
    for (auto _ : state) {
        auto it = reg.find(LinkId::UprobeV2(kProg, kTarget, 0x4020));
        benchmark::DoNotOptimize(it);
    }
    state.counters["n"] = static_cast<double>(n);
}
BENCHMARK(BM_ExactLookup)->Arg(10)->Arg(1000)->Arg(100000);

void BM_UprobeKeyV2(benchmark::State& state)
{
    const std::string strProg = kProg;
    const std::string strTarget = kTarget;
    uint64_t ullOff = 0x1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(UprobeKeyV2(strProg, strTarget, ullOff++));
    }
}
BENCHMARK(BM_UprobeKeyV2);

void BM_UprobeKey(benchmark::State& state)
{
    const std::string strProg = kProg;
    const std::string strTarget = kTarget;
    for (auto _ : state) {
        benchmark::DoNotOptimize(UprobeKey(strProg, strTarget));
    }
}
BENCHMARK(BM_UprobeKey);

}  // namespace

BENCHMARK_MAIN();
