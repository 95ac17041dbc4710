// A map that a BPF program keeps as a histogram, drawn as --hist draws one:
// an array whose entry i counts the values of i bits (0 for 0, 1 for 1, i
// for [2^(i-1), 2^i)), the slot a program computes as the value's bit
// length.  Per-CPU counts are added up.
#ifndef MOVRA_CLI_SLOT_HISTOGRAM_H
#define MOVRA_CLI_SLOT_HISTOGRAM_H

#include "encoding/out_buffer.h"
#include "options/common_options.h"
#include "output/map_dump.h"

#include <cstdint>
#include <string>

namespace movra_cli {

// Its shape as the library describes it (movra::MapInfo's members).
struct SlotMapShape {
    uint32_t uType = 0;  // BPF_MAP_TYPE_*
    uint32_t uKeySize = 0;
    uint32_t uValueSize = 0;
    uint32_t uMaxEntries = 0;
};

// False, with strError, unless the map is an array or a per-CPU array of
// 4-byte keys and 4- or 8-byte counts, with at most 65 entries (slots 0 to
// 64 hold every 64-bit value).
bool CheckSlotMap(const std::string& strMap, const SlotMapShape& shape, std::string& strError);

// Every entry of snap (zeros too) as one histogram: in text "map NAME:", the
// rows and a blank line; JSON {"map":"NAME","buckets":[...]}; CSV
// map,low,high,count.
void AppendSlotHistogram(const MapSnapshot& snap, uint32_t uValueSize, Format format,
                         OutBuffer& out);

}  // namespace movra_cli

#endif
