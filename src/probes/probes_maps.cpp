// The Probes face's maps: entries written, read, deleted and walked, and
// what a decoder needs to know of one.
#include "probes/probes_impl.h"

#include "core/map_access.h"
#include "core/map_walk.h"
#include "per_cpu_map.h"
#include "probes/reasons.h"

#include <bpf/libbpf.h>

#include <cerrno>

namespace movra {
namespace detail {

Status ProbesImpl::UpdateMap(const std::string& strMap, const void* pKey, std::size_t nKeySize,
                             const void* pValue, std::size_t nValueSize)
{
    bpf_map* pMap = nullptr;
    Status st = FindMap(strMap, pMap);
    core::Failure failure;
    if (st && !core::WriteMapEntry(pMap, pKey, nKeySize, pValue, nValueSize, 0, failure)) {
        st = probes::StatusOf(failure, m_options.object);
    }
    return st;
}

Status ProbesImpl::LookupMap(const std::string& strMap, const void* pKey, std::size_t nKeySize,
                             void* pValue, std::size_t nValueSize)
{
    bpf_map* pMap = nullptr;
    Status st = FindMap(strMap, pMap);
    core::Failure failure;
    if (st && !core::ReadMapEntry(pMap, pKey, nKeySize, pValue, nValueSize, failure)) {
        st = probes::StatusOf(failure, m_options.object);
    }
    return st;
}

Status ProbesImpl::DeleteMap(const std::string& strMap, const void* pKey, std::size_t nKeySize)
{
    bpf_map* pMap = nullptr;
    Status st = FindMap(strMap, pMap);
    core::Failure failure;
    if (st && !core::DeleteMapEntry(pMap, pKey, nKeySize, failure)) {
        st = probes::StatusOf(failure, m_options.object);
    }
    return st;
}

Status ProbesImpl::ForEachEntry(const std::string& strMap,
                                const std::function<void(const MapEntry&)>& fn)
{
    bpf_map* pMap = nullptr;
    Status st = FindMap(strMap, pMap);
    if (!st) {
        return st;
    }
    MapEntry entry;
    entry.key_size = bpf_map__key_size(pMap);
    entry.value_size = bpf_map__value_size(pMap);
    entry.cpus = IsPerCpuMap(bpf_map__type(pMap)) ? libbpf_num_possible_cpus() : 1;
    entry.value_stride = entry.cpus > 1 ? (entry.value_size + 7) / 8 * 8 : entry.value_size;
    core::Failure failure;
    const bool bOk = core::WalkMap(
        pMap,
        [&](const uint8_t* pKey, const uint8_t* pValues) {
            entry.key = pKey;
            entry.values = pValues;
            fn(entry);
        },
        failure);
    return bOk ? Status() : probes::StatusOf(failure, m_options.object);
}

Status ProbesImpl::DescribeMap(const std::string& strMap, MapInfo& info) const
{
    bpf_map* pMap = nullptr;
    Status st = FindMap(strMap, pMap);
    if (!st) {
        return st;
    }
    info.type = bpf_map__type(pMap);
    info.key_size = bpf_map__key_size(pMap);
    info.value_size = bpf_map__value_size(pMap);
    info.max_entries = bpf_map__max_entries(pMap);
    info.cpus = IsPerCpuMap(bpf_map__type(pMap)) ? libbpf_num_possible_cpus() : 1;
    info.key_type_id = bpf_map__btf_key_type_id(pMap);
    info.value_type_id = bpf_map__btf_value_type_id(pMap);
    return st;
}

const btf* ProbesImpl::Btf() const
{
    return m_bRunning ? bpf_object__btf(m_session.Object()) : nullptr;
}

}  // namespace detail
}  // namespace movra
