// The host's side of <movraebpf.bpf.h>'s process filter, for both faces and
// the command: the names and keys the header declares, and where the
// running kernel keeps a task's tgid, which the fork program reads.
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

// The byte offset of tgid in struct task_struct, from the kernel's BTF; 0
// with strWhy when the kernel cannot tell.
uint64_t TaskTgidOffset(std::string& strWhy);

}  // namespace movra::filter

#endif
