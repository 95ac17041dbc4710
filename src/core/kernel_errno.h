#ifndef MOVRAEBPF_CORE_KERNEL_ERRNO_H
#define MOVRAEBPF_CORE_KERNEL_ERRNO_H

namespace movra::core {

// The kernel's ENOTSUPP, which <errno.h> does not define and strerror()
// does not know.  x86 uprobes refuse an instruction they cannot
// single-step with it; for a map it means what EOPNOTSUPP says.
constexpr int kKernelNotSupp = 524;

}  // namespace movra::core

#endif
