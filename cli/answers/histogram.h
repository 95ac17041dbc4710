// Histograms of an integer field: power-of-two buckets, as the kernel's
// log2 slots count them, or linear ones between a minimum and a maximum.
// Each turns into the same rows of buckets, which answers/bucket_drawing
// draws in every format.
#ifndef MOVRA_CLI_HISTOGRAM_H
#define MOVRA_CLI_HISTOGRAM_H

#include <cstdint>
#include <string>
#include <vector>

namespace movra_cli {

// One row: [low, high), either end open when it has no bound.
struct Bucket {
    std::string strLabel;  // as a person reads it: "[32, 64)", "[0]", "(..., 0)"
    bool bLow = false;     // false: no lower bound (every negative value)
    bool bHigh = false;    // false: no upper bound
    __int128 llLow = 0;
    __int128 llHigh = 0;  // up to 2^64
    uint64_t ullCount = 0;
};

// Power-of-two buckets: slot i holds the values of i bits, so slot 0 is
// 0, slot 1 is 1, slot i is [2^(i-1), 2^i); negative values have a bucket
// of their own below them all.
class Log2Histogram {
public:
    static constexpr int kSlots = 65;

    void AddUnsigned(uint64_t ull) { ++m_slots[Slot(ull)]; }
    void AddSigned(int64_t ll)
    {
        if (ll < 0) {
            ++m_ullNegative;
        } else {
            AddUnsigned(static_cast<uint64_t>(ll));
        }
    }
    // A count kept elsewhere (the kernel's log2 slots): slot i as above.
    void AddToSlot(int nSlot, uint64_t ullCount) { m_slots[nSlot] += ullCount; }

    static int Slot(uint64_t ull) { return ull == 0 ? 0 : 64 - __builtin_clzll(ull); }
    // The buckets from the first that holds a value to the last that does.
    std::vector<Bucket> Buckets() const;

private:
    uint64_t m_ullNegative = 0;
    uint64_t m_slots[kSlots] = {};
};

// Linear buckets [MIN + k*STEP, MIN + (k+1)*STEP) up to MAX, and one below
// MIN and one from MAX up.
class LinearHistogram {
public:
    // STEP divides MAX - MIN, MIN < MAX (options/answer_options.h checks).
    LinearHistogram(int64_t llMin, int64_t llMax, int64_t llStep);

    void Add(__int128 ll)
    {
        std::size_t n;
        if (ll < m_llMin) {
            n = 0;
        } else if (ll >= m_llMax) {
            n = m_counts.size() - 1;
        } else {
            n = static_cast<std::size_t>((ll - m_llMin) / m_llStep) + 1;
        }
        ++m_counts[n];
    }
    std::vector<Bucket> Buckets() const;

private:
    int64_t m_llMin, m_llMax, m_llStep;
    std::vector<uint64_t> m_counts;  // below MIN, the buckets, from MAX up
};

// A power of two as a bucket edge: 1, 2, ... 512, then 1K, 2K, ... 512K,
// 1M, ... up to 16E for 2^64.
std::string PowerLabel(int nPower);
// A linear bucket's edge: the number, or with K or M when it is a whole
// multiple of 1024 or 1048576 (0 stays 0).
std::string LinearLabel(int64_t ll);

}  // namespace movra_cli

#endif
