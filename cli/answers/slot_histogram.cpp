/*
 * Draws a BPF array map as a log2 histogram. CheckSlotMap judges the map's shape and explains a
 * refusal; AppendSlotHistogram then relies on that shape, sums each entry over the CPUs, feeds the
 * sums to a Log2Histogram by slot and writes its rows in the chosen format.
 */
#include "answers/slot_histogram.h"

#include "answers/bucket_drawing.h"
#include "answers/histogram.h"

#include <linux/bpf.h>

#include <cstring>

namespace movra_cli {

bool CheckSlotMap(const std::string& strMap, const SlotMapShape& shape, std::string& strError)
{
    const std::string strWhat = "--dump " + strMap + " --as-hist: ";
    if (shape.uType != BPF_MAP_TYPE_ARRAY && shape.uType != BPF_MAP_TYPE_PERCPU_ARRAY) {
        strError = strWhat + "not an array map, whose index is the slot";
        return false;
    }
    if (shape.uKeySize != 4 || (shape.uValueSize != 4 && shape.uValueSize != 8)) {
        strError = strWhat + "its entries are " + std::to_string(shape.uKeySize) +
                   "-byte keys and " + std::to_string(shape.uValueSize) +
                   "-byte values; slots are 4-byte keys and 4- or 8-byte counts";
        return false;
    }
    // Array indexes start at 0, so 65 entries are slots 0 to 64 and pass, while 66 are refused. A
    // smaller map passes too; its upper slots just stay zero.
    if (shape.uMaxEntries > static_cast<uint32_t>(Log2Histogram::kSlots)) {
        strError = strWhat + "it has " + std::to_string(shape.uMaxEntries) +
                   " entries; slots 0 to " + std::to_string(Log2Histogram::kSlots - 1) +
                   " hold every 64-bit value";
        return false;
    }
    return true;
}

void AppendSlotHistogram(const MapSnapshot& snap, uint32_t uValueSize, Format format,
                         OutBuffer& out)
{
    Log2Histogram hist;
    for (std::size_t i = 0; i < snap.Count(); ++i) {
        uint32_t uSlot = 0;
        std::memcpy(&uSlot, snap.Key(i), sizeof(uSlot));
        uint64_t ullSum = 0;
        for (int nCpu = 0; nCpu < snap.Cpus(); ++nCpu) {
            // Cleared for each CPU because a 4-byte count fills only the low half. uValueSize must
            // be 4 or 8, as CheckSlotMap requires, or the copy would not fit.
            uint64_t ull = 0;
            std::memcpy(&ull, snap.Value(i, nCpu), uValueSize);  // little-endian host
            ullSum += ull;
        }
        // AddToSlot indexes its array without a check, so a key beyond the last slot has to be
        // dropped here.
        if (uSlot < static_cast<uint32_t>(Log2Histogram::kSlots)) {
            hist.AddToSlot(static_cast<int>(uSlot), ullSum);
        }
    }
    const std::vector<Bucket> rows = hist.Buckets();
    switch (format) {
    case Format::kText:
        out.Append("map " + Printable(snap.Name()) + ":\n");
        DrawBuckets(rows, out);
        out.Append('\n');
        break;
    case Format::kJson:
        AppendBucketsJson(HistOf::kMap, snap.Name(), rows, out);
        break;
    case Format::kCsv:
        AppendBucketsCsv(HistOf::kMap, snap.Name(), rows, out);
        break;
    }
}

}  // namespace movra_cli
