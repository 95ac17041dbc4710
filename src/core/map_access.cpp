#include "core/map_access.h"

#include "core/kernel_errno.h"
#include "per_cpu_map.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <cerrno>

namespace movra::core {
namespace {

bool KeyFits(const bpf_map* pMap, std::size_t nKeySize, Failure& failure)
{
    if (nKeySize != bpf_map__key_size(pMap)) {
        // Fail() sets no sizes, so they are filled in after it. EINVAL is supplied here because no
        // kernel call was made.
        Fail(failure, Fault::kKeySize, bpf_map__name(pMap), "", EINVAL);
        failure.nMapSize = bpf_map__key_size(pMap);
        failure.nGivenSize = nKeySize;
        return false;
    }
    return true;
}

bool SizesFit(const bpf_map* pMap, std::size_t nKeySize, std::size_t nValueSize, Failure& failure)
{
    if (!KeyFits(pMap, nKeySize, failure)) {
        return false;
    }
    const std::size_t nWant = KernelValueSize(pMap);
    // Zero means the CPU count could not be had; it is refused even when the caller also passes 0.
    if (nWant == 0 || nValueSize != nWant) {
        Fail(failure, Fault::kValueSize, bpf_map__name(pMap), "", EINVAL);
        failure.nMapSize = nWant;
        failure.nGivenSize = nValueSize;
        return false;
    }
    return true;
}

}  // namespace

bool MapCallFailed(const bpf_map* pMap, const char* pszCall, int nErr, Failure& failure)
{
    return Fail(failure, Fault::kMapCall, bpf_map__name(pMap), pszCall,
                nErr == kKernelNotSupp ? EOPNOTSUPP : nErr);
}

std::size_t KernelValueSize(const bpf_map* pMap)
{
    const std::size_t nValue = bpf_map__value_size(pMap);
    if (!IsPerCpuMap(bpf_map__type(pMap))) {
        return nValue;
    }
    const int nCpus = libbpf_num_possible_cpus();
    // Each CPU's slot is rounded up to 8 bytes: a 12-byte value on 4 possible CPUs takes 16 * 4 =
    // 64 bytes. Possible CPUs count, not online ones, since the kernel copies a slot for each.
    return nCpus > 0 ? ((nValue + 7) / 8 * 8) * static_cast<std::size_t>(nCpus) : 0;
}

bool WriteMapEntry(const bpf_map* pMap, const void* pKey, std::size_t nKeySize, const void* pValue,
                   std::size_t nValueSize, uint64_t ullFlags, Failure& failure)
{
    if (!SizesFit(pMap, nKeySize, nValueSize, failure)) {
        return false;
    }
    if (!WriteMapEntry(pMap, pKey, pValue, ullFlags)) {
        return MapCallFailed(pMap, "update", errno, failure);
    }
    return true;
}

bool WriteMapEntry(const bpf_map* pMap, const void* pKey, const void* pValue, uint64_t ullFlags)
{
    return bpf_map_update_elem(bpf_map__fd(pMap), pKey, pValue, ullFlags) == 0;
}

bool ReadMapEntry(const bpf_map* pMap, const void* pKey, std::size_t nKeySize, void* pValue,
                  std::size_t nValueSize, Failure& failure)
{
    if (!SizesFit(pMap, nKeySize, nValueSize, failure)) {
        return false;
    }
    if (bpf_map_lookup_elem(bpf_map__fd(pMap), pKey, pValue) != 0) {
        return MapCallFailed(pMap, "lookup", errno, failure);
    }
    return true;
}

bool DeleteMapEntry(const bpf_map* pMap, const void* pKey, std::size_t nKeySize, Failure& failure)
{
    if (!KeyFits(pMap, nKeySize, failure)) {
        return false;
    }
    if (bpf_map_delete_elem(bpf_map__fd(pMap), pKey) != 0) {
        return MapCallFailed(pMap, "delete", errno, failure);
    }
    return true;
}

}  // namespace movra::core
