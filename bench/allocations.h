// Heap allocations on the poll path, counted by alloc_count.c's malloc
// during the drain figure's drains and during idle polls.
#ifndef MOVRA_BENCH_ALLOCATIONS_H
#define MOVRA_BENCH_ALLOCATIONS_H

#include <cstdint>

extern "C" unsigned long movra_bench_alloc_count(void);

namespace movra_bench {

struct AllocTally {
    unsigned long ulDrain = 0;  // during the drains
    uint64_t ullRecords = 0;    // received by those drains
    unsigned long ulIdle = 0;   // during idle polls
    long lPolls = 0;            // idle polls
};

// Polls that find nothing: what a consumer costs while nothing happens.
template <class Side>
void IdlePolls(Side& side, AllocTally& tally)
{
    const int nPolls = 1000;
    const unsigned long ulA0 = movra_bench_alloc_count();
    for (int i = 0; i < nPolls; ++i) {
        side.Poll(0);
    }
    tally.ulIdle += movra_bench_alloc_count() - ulA0;
    tally.lPolls += nPolls;
}

// Whole counts, not medians: the target is no allocation at all.
void PrintAllocations(const AllocTally& lib, const AllocTally& raw);

}  // namespace movra_bench

#endif
