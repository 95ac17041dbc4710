#include "movra_ebpf.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <cstdio>

bool CMovraEbpf::UpdateMapValue(const std::string& strMapName, const void* pKey,
                                const void* pValue, uint64_t ullFlags)
{
    if (strMapName.empty() || m_pObj == nullptr) {
        return false;
    }
    // libbpf would read the name only up to a NUL byte, and write another
    // map than the one named.
    bpf_map* pMap = strMapName.find('\0') != std::string::npos
                        ? nullptr
                        : bpf_object__find_map_by_name(m_pObj, strMapName.c_str());
    if (pMap == nullptr) {
        std::printf("get map by value fail:%s.\n", strMapName.c_str());
        return false;
    }
    if (bpf_map_update_elem(bpf_map__fd(pMap), pKey, pValue, ullFlags) == 0) {
        return true;
    }
    std::fputs("Failed to set map value\n", stderr);
    return false;
}
