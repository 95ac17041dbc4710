// The attach calls both faces make.  Null when nothing got attached, with
// errno saying why.
#ifndef MOVRAEBPF_CORE_ATTACH_H
#define MOVRAEBPF_CORE_ATTACH_H

#include <cstdint>
#include <string>

struct bpf_link;
struct bpf_program;

namespace movra::core {

// Where the program's own section says.
bpf_link* AttachAtSection(bpf_program* pProg);
// An entry or return probe at ullOffset bytes into strPath, for nPid or
// every process (-1), whose program reads ullCookie.
bpf_link* AttachUprobe(bpf_program* pProg, const std::string& strPath, uint64_t ullOffset,
                       bool bRetprobe, int nPid, uint64_t ullCookie = 0);

}  // namespace movra::core

#endif
