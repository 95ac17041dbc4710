// Every entry of a map, read through the kernel's next-key walk, which
// survives entries deleted under it and ends on a map that keeps changing.
#ifndef MOVRAEBPF_CORE_MAP_WALK_H
#define MOVRAEBPF_CORE_MAP_WALK_H

#include "core/failure.h"

#include <cstddef>
#include <cstdint>
#include <functional>

struct bpf_map;

namespace movra::core {

// The value buffer holds KernelValueSize() bytes (map_access.h).
using EntryFn = std::function<void(const uint8_t* pKey, const uint8_t* pValue)>;

// Calls fn once per key, in the kernel's order.  False with kMapCall when the
// kernel refuses the walk or a lookup, kMapChurn when it gave up on a map
// that kept changing; fn has seen what was read by then.
bool WalkMap(const bpf_map* pMap, const EntryFn& fn, Failure& failure);

}  // namespace movra::core

#endif
