// Reading, writing and deleting one map entry with the caller's sizes checked against
// the map's, per-CPU maps sized as the kernel sizes them.
#ifndef MOVRAEBPF_CORE_MAP_ACCESS_H
#define MOVRAEBPF_CORE_MAP_ACCESS_H

#include "core/failure.h"

#include <cstddef>
#include <cstdint>

struct bpf_map;

namespace movra::core {

// The bytes one lookup or update moves: the value size, or for a per-CPU
// map one 8-byte aligned slot per possible CPU.
std::size_t KernelValueSize(const bpf_map* pMap);

// kMapCall for pszCall ("lookup", "update", "delete", "read": the walk),
// with the kernel's ENOTSUPP as EOPNOTSUPP.  Always false.
bool MapCallFailed(const bpf_map* pMap, const char* pszCall, int nErr, Failure& failure);

bool WriteMapEntry(const bpf_map* pMap, const void* pKey, std::size_t nKeySize, const void* pValue,
                   std::size_t nValueSize, uint64_t ullFlags, Failure& failure);
// Without sizes: the caller vouches for the buffers.  True when the kernel took it.
bool WriteMapEntry(const bpf_map* pMap, const void* pKey, const void* pValue, uint64_t ullFlags);
bool ReadMapEntry(const bpf_map* pMap, const void* pKey, std::size_t nKeySize, void* pValue,
                  std::size_t nValueSize, Failure& failure);
bool DeleteMapEntry(const bpf_map* pMap, const void* pKey, std::size_t nKeySize, Failure& failure);

}  // namespace movra::core

#endif
