#include "singleton/movra_ebpf.h"

#include "core/map_access.h"

#include <cstdio>

bool CMovraEbpf::UpdateMapValue(const std::string& strMapName, const void* pKey, const void* pValue,
                                uint64_t ullFlags)
{
    if (strMapName.empty() || m_session.Object() == nullptr) {
        return false;
    }
    // A name with a NUL byte names no map: libbpf would read it only up to
    // the NUL, and write another map than the one named.
    const bpf_map* pMap = m_session.FindMap(strMapName);
    if (pMap == nullptr) {
        std::printf("get map by value fail:%s.\n", strMapName.c_str());
        return false;
    }
    // The host's buffers are the map's sizes by contract: none are given.
    if (movra::core::WriteMapEntry(pMap, pKey, pValue, ullFlags)) {
        return true;
    }
    std::fputs("Failed to set map value\n", stderr);
    return false;
}
