#include "core/map_walk.h"

#include "core/map_access.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <cerrno>
#include <string>
#include <unordered_set>
#include <vector>

namespace movra::core {
namespace {

// Keys of these are indices: the walk never goes back, so no key is seen twice.
bool IndexedKeys(bpf_map_type eType)
{
    switch (eType) {
    case BPF_MAP_TYPE_ARRAY:
    case BPF_MAP_TYPE_PERCPU_ARRAY:
    case BPF_MAP_TYPE_PROG_ARRAY:
    case BPF_MAP_TYPE_PERF_EVENT_ARRAY:
    case BPF_MAP_TYPE_CGROUP_ARRAY:
    case BPF_MAP_TYPE_ARRAY_OF_MAPS:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool WalkMap(const bpf_map* pMap, const EntryFn& fn, Failure& failure)
{
    const int nFd = bpf_map__fd(pMap);
    const std::size_t nKey = bpf_map__key_size(pMap);
    const std::size_t nValue = KernelValueSize(pMap);
    if (nValue == 0) {
        return MapCallFailed(pMap, "read", EINVAL, failure);
    }
    std::vector<uint8_t> vecKey(nKey), vecNext(nKey), vecValue(nValue);
    // A hash map's walk starts over when the key it stands on is deleted:
    // keys already handed over are skipped, and a map that keeps changing
    // is given up after a bounded number of steps.
    const bool bSeen = !IndexedKeys(bpf_map__type(pMap));
    std::unordered_set<std::string> seen;
    const uint32_t uMax = bpf_map__max_entries(pMap);
    const uint64_t ullSteps = uMax != 0 ? 4 * static_cast<uint64_t>(uMax) + 64 : uint64_t{1} << 20;
    const void* pPrev = nullptr;  // the first key
    for (uint64_t i = 0;; ++i) {
        if (i == ullSteps) {
            return Fail(failure, Fault::kMapChurn, bpf_map__name(pMap), std::to_string(ullSteps),
                        EAGAIN);
        }
        if (bpf_map_get_next_key(nFd, pPrev, vecNext.data()) != 0) {
            return errno == ENOENT || MapCallFailed(pMap, "read", errno, failure);
        }
        vecKey.swap(vecNext);
        pPrev = vecKey.data();
        if (bSeen && !seen.emplace(reinterpret_cast<const char*>(vecKey.data()), nKey).second) {
            continue;
        }
        if (bpf_map_lookup_elem(nFd, vecKey.data(), vecValue.data()) != 0) {
            if (errno == ENOENT) {
                continue;  // deleted since the kernel named it
            }
            return MapCallFailed(pMap, "read", errno, failure);
        }
        fn(vecKey.data(), vecValue.data());
    }
}

}  // namespace movra::core
