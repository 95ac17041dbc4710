// Why libbpf would not find a tracepoint, asked before anything is loaded:
// an unmounted tracefs otherwise reads as a bad object.
#ifndef MOVRA_CLI_TRACEPOINTS_H
#define MOVRA_CLI_TRACEPOINTS_H

#include <string>

namespace movra_cli {

// strTarget is "CATEGORY:NAME".  Empty when the tracepoint is there, or
// when the file system cannot tell (the kernel then has the last word).
std::string TracepointProblem(const std::string& strTarget);

}  // namespace movra_cli

#endif
