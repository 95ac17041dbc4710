// Whether this kernel has uprobe-multi links, asked once per process, and
// the choice a program's loading has to make for them.
#ifndef MOVRAEBPF_MULTI_SUPPORT_H
#define MOVRAEBPF_MULTI_SUPPORT_H

#include <string>

struct bpf_program;

namespace movra::multi {

// True when the kernel takes uprobe-multi links and filters them by
// process.  MOVRAEBPF_NO_UPROBE_MULTI=1 in the environment says no, so that
// the per-probe path can be had on any kernel.
bool KernelHasMultiLinks();

// Before load, for a program that will be placed on many offsets: makes it
// a uprobe program, for multi links when the kernel has them (then it can
// take no other uprobe link) and for per-probe links otherwise.  Says
// whether it is for multi links.
bool PrepareForMulti(bpf_program* pProg);

// A section that marks a program for multi links, as libbpf 1.3 and later
// name it: uprobe.multi or uretprobe.multi, optionally /PATH:GLOB.  libbpf
// 1.1 knows no such section and leaves the program without a type, so that
// the object fails to load unless PrepareForMulti() ran on it.
struct MultiSection {
    bool bMulti = false;
    bool bRetprobe = false;
    std::string strTarget;  // PATH:GLOB after the slash; "" for none
};
MultiSection ParseMultiSection(const std::string& strSection);

// After load: whether pProg was loaded for multi links.
bool LoadedForMulti(const bpf_program* pProg);

}  // namespace movra::multi

#endif
