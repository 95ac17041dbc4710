// Whether this kernel has uprobe-multi links, asked once per process, and
// the choice a program's loading has to make for them.
#ifndef MOVRAEBPF_MULTI_SUPPORT_H
#define MOVRAEBPF_MULTI_SUPPORT_H

struct bpf_program;

namespace movra::multi {

// True when the kernel takes uprobe-multi links and filters them by
// process.  MOVRAEBPF_NO_UPROBE_MULTI=1 in the environment says no, so that
// the per-probe path can be had on any kernel.
bool KernelHasMultiLinks();

// Before load: makes pProg a program for multi links when the kernel has
// them, and says whether it did.  Such a program can take no other uprobe
// link; without them it stays as it is, for per-probe links.
bool PrepareForMulti(bpf_program* pProg);

// After load: whether pProg was loaded for multi links.
bool LoadedForMulti(const bpf_program* pProg);

}  // namespace movra::multi

#endif
