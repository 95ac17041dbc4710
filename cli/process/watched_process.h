// The process run -p watches: checked once before anything is loaded, the
// same way whatever the probes are, and watched for its end.
#ifndef MOVRA_CLI_WATCHED_PROCESS_H
#define MOVRA_CLI_WATCHED_PROCESS_H

#include <string>

namespace movra_cli {

// "" when nPid is a process that runs; otherwise why -p cannot watch it.  A
// thread that is not its process's first is refused with the process's id:
// the filter and the uprobes go by process, so it would match nothing.
std::string WatchProblem(int nPid);

// It has exited, or is a zombie, which runs no more code and whose parent
// may never reap it.
bool ProcessGone(int nPid);

}  // namespace movra_cli

#endif
