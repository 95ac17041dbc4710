// Whether this process may load BPF programs and open perf events.
#ifndef MOVRA_CLI_CAPABILITIES_H
#define MOVRA_CLI_CAPABILITIES_H

namespace movra_cli {

extern const char kNeedsCaps[];

// CAP_BPF with CAP_PERFMON, or CAP_SYS_ADMIN, in the effective set.  True
// when the set cannot be read: the kernel decides then.
bool HasBpfCapabilities();

}  // namespace movra_cli

#endif
