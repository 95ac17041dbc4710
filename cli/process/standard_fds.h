// The standard descriptors, open before anything else is: a descriptor the
// command was started without would be the next one opened (libbpf's epoll
// descriptor, a BPF map), and records or a child's reads would go there.
#ifndef MOVRA_CLI_STANDARD_FDS_H
#define MOVRA_CLI_STANDARD_FDS_H

namespace movra_cli {

// Puts /dev/null on each of 0, 1 and 2 that is closed; false when it cannot.
bool FillClosedStandardFds();

}  // namespace movra_cli

#endif
