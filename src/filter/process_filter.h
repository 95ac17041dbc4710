// The host's side of <movraebpf.bpf.h>'s process filter, for both faces and
// the command: the names and keys the header declares, and where the
// running kernel keeps what the fork and exit programs read.
#ifndef MOVRAEBPF_PROCESS_FILTER_H
#define MOVRAEBPF_PROCESS_FILTER_H

#include <cstdint>
#include <string>

namespace movra::filter {

inline constexpr char kStateMap[] = "movraebpf_state";
inline constexpr char kTgidMap[] = "movraebpf_tgids";
inline constexpr char kForkProgram[] = "movraebpf_fork";
inline constexpr char kExitProgram[] = "movraebpf_exit";
// Keys of kStateMap, each value a uint64_t.
inline constexpr uint32_t kStateOn = 0;
inline constexpr uint32_t kStateTgidOffset = 1;
inline constexpr uint32_t kStateUnfollowed = 2;
// In objects built with a header that has them (the map has room for them).
inline constexpr uint32_t kStateSignalOffset = 3;
inline constexpr uint32_t kStateLiveOffset = 4;

// Byte offsets in the running kernel, from its BTF.
struct TaskLayout {
    uint64_t ullTgid = 0;    // task_struct's tgid
    uint64_t ullSignal = 0;  // task_struct's signal; 0 when not found
    uint64_t ullLive = 0;    // signal_struct's live: the group's threads not yet exiting
};

// Read without holding the whole BTF; false with strWhy when the kernel
// cannot tell where tgid is (children cannot be followed then).
bool ReadTaskLayout(TaskLayout& layout, std::string& strWhy);

}  // namespace movra::filter

#endif
