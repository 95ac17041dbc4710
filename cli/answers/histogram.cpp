/*
 * Turns counters into labelled rows of buckets, ready for drawing. Both histogram classes build
 * their full list of rows in ascending order and pass it through Trim last, so empty buckets at
 * either edge go while a gap between two filled buckets stays visible. The label functions write
 * the bucket edges with binary suffixes.
 */
#include "answers/histogram.h"

namespace movra_cli {
namespace {

// Only the rows from the first bucket with a value to the last.
std::vector<Bucket> Trim(std::vector<Bucket> rows)
{
    std::size_t nFirst = 0;
    while (nFirst < rows.size() && rows[nFirst].ullCount == 0) {
        ++nFirst;
    }
    // When every count is zero, nFirst has already reached rows.size(), so this loop stops at once
    // and the result is empty.
    std::size_t nEnd = rows.size();
    while (nEnd > nFirst && rows[nEnd - 1].ullCount == 0) {
        --nEnd;
    }
    return std::vector<Bucket>(rows.begin() + nFirst, rows.begin() + nEnd);
}

}  // namespace

std::string PowerLabel(int nPower)
{
    static const char kSuffixes[] = "KMGTPE";
    // Each suffix covers ten powers: 15 gives 1 << 5 and the first letter, "32K", and 64 gives
    // "16E".
    const int nThousands = nPower / 10;
    std::string str = std::to_string(1u << (nPower % 10));
    if (nThousands > 0) {
        str += kSuffixes[nThousands - 1];
    }
    return str;
}

std::string LinearLabel(int64_t ll)
{
    // M is tried before K because a multiple of 1048576 is also one of 1024: 3145728 becomes "3M",
    // while 1536 stays "1536".
    if (ll != 0 && ll % (1 << 20) == 0) {
        return std::to_string(ll / (1 << 20)) + "M";
    }
    if (ll != 0 && ll % 1024 == 0) {
        return std::to_string(ll / 1024) + "K";
    }
    return std::to_string(ll);
}

std::vector<Bucket> Log2Histogram::Buckets() const
{
    std::vector<Bucket> rows;
    Bucket negative;
    negative.strLabel = "(..., 0)";
    negative.bHigh = true;
    negative.ullCount = m_ullNegative;
    rows.push_back(negative);
    for (int i = 0; i < kSlots; ++i) {
        Bucket b;
        b.bLow = b.bHigh = true;
        // The edges need 128 bits: slot 64 ends at 2^64, which no 64-bit integer holds.
        b.llLow = i == 0 ? 0 : static_cast<__int128>(1) << (i - 1);
        b.llHigh = static_cast<__int128>(1) << i;
        b.strLabel = i < 2 ? "[" + std::to_string(i) + "]"
                           : "[" + PowerLabel(i - 1) + ", " + PowerLabel(i) + ")";
        b.ullCount = m_slots[i];
        rows.push_back(b);
    }
    return Trim(std::move(rows));
}

// MAX - MIN is taken in 128 bits since it can exceed int64_t. With 0, 100 and 10 there are 10 + 2
// = 12 counters.
LinearHistogram::LinearHistogram(int64_t llMin, int64_t llMax, int64_t llStep)
    : m_llMin(llMin),
      m_llMax(llMax),
      m_llStep(llStep),
      m_counts(static_cast<std::size_t>((static_cast<__int128>(llMax) - llMin) / llStep) + 2)
{}

std::vector<Bucket> LinearHistogram::Buckets() const
{
    std::vector<Bucket> rows;
    Bucket below;
    below.strLabel = "(..., " + LinearLabel(m_llMin) + ")";
    below.bHigh = true;
    below.llHigh = m_llMin;
    below.ullCount = m_counts.front();
    rows.push_back(below);
    // The first and last counters are the open-ended rows, so bucket k is at i = k + 1, matching
    // Add.
    for (std::size_t i = 1; i + 1 < m_counts.size(); ++i) {
        Bucket b;
        b.bLow = b.bHigh = true;
        b.llLow = m_llMin + static_cast<__int128>(i - 1) * m_llStep;
        b.llHigh = b.llLow + m_llStep;
        b.strLabel = "[" + LinearLabel(static_cast<int64_t>(b.llLow)) + ", " +
                     LinearLabel(static_cast<int64_t>(b.llHigh)) + ")";
        b.ullCount = m_counts[i];
        rows.push_back(b);
    }
    Bucket above;
    above.strLabel = "[" + LinearLabel(m_llMax) + ", ...)";
    above.bLow = true;
    above.llLow = m_llMax;
    above.ullCount = m_counts.back();
    rows.push_back(above);
    return Trim(std::move(rows));
}

}  // namespace movra_cli
