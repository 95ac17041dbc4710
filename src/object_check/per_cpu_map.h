// Which maps hold one value for every possible CPU, for the library's map
// writes and the command's --set alike.
#ifndef MOVRA_OBJECT_CHECK_PER_CPU_MAP_H
#define MOVRA_OBJECT_CHECK_PER_CPU_MAP_H

#include <linux/bpf.h>

namespace movra {

inline bool IsPerCpuMap(bpf_map_type eType)
{
    switch (eType) {
    case BPF_MAP_TYPE_PERCPU_ARRAY:
    case BPF_MAP_TYPE_PERCPU_HASH:
    case BPF_MAP_TYPE_LRU_PERCPU_HASH:
    case BPF_MAP_TYPE_PERCPU_CGROUP_STORAGE:
        return true;
    default:
        return false;
    }
}

}  // namespace movra

#endif
