// What switching a program on by name attaches it to, read from its section
// name the way libbpf's automatic attach reads it.  No kernel.
#ifndef MOVRA_CLI_ATTACH_POINT_H
#define MOVRA_CLI_ATTACH_POINT_H

#include <string>

namespace movra_cli {

struct AttachPoint {
    std::string strKind;    // "tracepoint", "uprobe", ...; empty: none of its own
    std::string strTarget;  // "syscalls:sys_enter_execve", "/bin/bash:readline", ...
    std::string strHint;    // when there is none: how to place it, if it can be
};

AttachPoint AttachPointOf(const std::string& strSection);

// "tracepoint syscalls:sys_enter_execve", or "no attach point of its own"
// with the hint in parentheses.
std::string Describe(const AttachPoint& point);

}  // namespace movra_cli

#endif
