/*
 * Checks a map write against the map's real sizes, then rewrites the value for per-CPU maps. Size
 * errors share two message halves built up front; on failure the set is left unchanged.
 */
#include "probes/map_set.h"

#include "per_cpu_map.h"

#include <cstring>

namespace movra_cli {

bool LayOutMapSet(MapSet& set, bpf_map_type eType, uint32_t uKeySize, uint32_t uValueSize,
                  int nCpus, std::string& strError)
{
    const std::string strSizes = "--set " + set.strMap + ": the map's key is " +
                                 std::to_string(uKeySize) + " bytes and its value " +
                                 std::to_string(uValueSize) + " bytes";
    const std::string strGiven =
        ", not " + std::to_string(set.key.size()) + " and " + std::to_string(set.value.size());
    if (!movra::IsPerCpuMap(eType)) {
        if (set.key.size() != uKeySize || set.value.size() != uValueSize) {
            strError = strSizes + strGiven;
            return false;
        }
        return true;
    }
    if (nCpus <= 0) {
        strError = "--set " + set.strMap + ": cannot tell how many CPUs the machine may have";
        return false;
    }
    const size_t nCpuCount = static_cast<size_t>(nCpus);
    // One value serves all CPUs. With 4-byte values and 4 CPUs, 4 or 16 bytes pass and 8 is
    // refused; with one CPU both forms coincide.
    const bool bOne = set.value.size() == uValueSize;
    if (set.key.size() != uKeySize || (!bOne && set.value.size() != uValueSize * nCpuCount)) {
        strError = strSizes + " on each of " + std::to_string(nCpus) + " possible CPUs (give " +
                   std::to_string(uValueSize) + " bytes for all of them, or " +
                   std::to_string(uValueSize * nCpuCount) + ", one value per CPU)" + strGiven;
        return false;
    }
    // Rounds up to a multiple of 8: 4 gives 8, 12 gives 16. The zero fill below keeps the padding
    // defined.
    const size_t nSlot = (static_cast<size_t>(uValueSize) + 7) / 8 * 8;
    std::vector<uint8_t> laid(nSlot * nCpuCount, 0);
    for (size_t nCpu = 0; nCpu < nCpuCount && uValueSize > 0; ++nCpu) {
        // The source advances by the packed value size, the destination by the padded slot.
        std::memcpy(laid.data() + nCpu * nSlot, set.value.data() + (bOne ? 0 : nCpu * uValueSize),
                    uValueSize);
    }
    set.value = std::move(laid);
    return true;
}

}  // namespace movra_cli
