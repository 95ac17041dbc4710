#ifndef MOVRAEBPF_LINK_REGISTRY_H
#define MOVRAEBPF_LINK_REGISTRY_H

// Attachment keys and the prefix walk over the registry.  Kept free of
// libbpf so that the registry can be exercised without kernel links.

#include <cstdint>
#include <string>

std::string UprobeKey(const std::string& strProgName, const std::string& strTargetPath);
std::string UprobeKeyV2(const std::string& strProgName, const std::string& strTargetPath,
                        uint64_t ulFuncOffset);
// Matches every UprobeKeyV2() of the program and target, and nothing else.
std::string UprobeOffsetsPrefix(const std::string& strProgName,
                                const std::string& strTargetPath);

// Calls onErase(key, value) for each entry whose key begins with strPrefix,
// in key order, erasing each right after.  Keys sharing a prefix are
// contiguous in byte order, so this costs O(k + log n), not a full scan.
template <class Map, class Fn>
std::size_t ErasePrefix(Map& map, const std::string& strPrefix, Fn&& onErase)
{
    std::size_t n = 0;
    auto it = map.lower_bound(strPrefix);
    while (it != map.end() && it->first.compare(0, strPrefix.size(), strPrefix) == 0) {
        onErase(it->first, it->second);
        it = map.erase(it);
        ++n;
    }
    return n;
}

#endif
