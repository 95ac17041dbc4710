// What an object brings of <movraebpf.bpf.h>'s process filter, read from it
// opened, not loaded: no kernel, no rights needed.
#ifndef MOVRAEBPF_FILTER_SUPPORT_H
#define MOVRAEBPF_FILTER_SUPPORT_H

#include <cstdint>

struct bpf_object;

namespace movra::filter {

struct FilterSupport {
    bool bFilter = false;     // its maps: the object was built with the header
    bool bFollow = false;     // and the programs that follow children
    uint32_t uMaxTgids = 0;   // how many processes the set holds
    uint32_t uStateKeys = 0;  // an older header's state holds fewer keys
};

FilterSupport ReadFilterSupport(const bpf_object* pObj);

}  // namespace movra::filter

#endif
