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

// Why the option (--prog, --uprobe or --uretprobe) cannot place the program
// strProg of this section and libbpf type name ("tracepoint", "kprobe"),
// saying what kind of program it is and what would place it; "" when it
// can, or when only the kernel can tell.
std::string PlacementProblem(const std::string& strOption, const std::string& strProg,
                             const std::string& strSection, const std::string& strType);

}  // namespace movra_cli

#endif
