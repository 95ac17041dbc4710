/*
 * Tells which parts of the process filter an opened object carries, by finding its maps and
 * programs by name and checking the shapes of the maps.
 */
#include "filter_support.h"

#include "process_filter.h"

#include <bpf/libbpf.h>

namespace movra::filter {

FilterSupport ReadFilterSupport(const bpf_object* pObj)
{
    FilterSupport support;
    const bpf_map* pState = bpf_object__find_map_by_name(pObj, kStateMap);
    const bpf_map* pTgids = bpf_object__find_map_by_name(pObj, kTgidMap);
    // Keys of 4 bytes, values of 8, and room past kStateUnfollowed: 3 entries cover keys 0 to 2
    // and pass, 2 entries do not.
    support.bFilter = pState != nullptr && pTgids != nullptr && bpf_map__key_size(pState) == 4 &&
                      bpf_map__value_size(pState) == 8 &&
                      bpf_map__max_entries(pState) > kStateUnfollowed &&
                      bpf_map__key_size(pTgids) == 4;
    support.uMaxTgids = pTgids != nullptr ? bpf_map__max_entries(pTgids) : 0;
    support.uStateKeys = pState != nullptr ? bpf_map__max_entries(pState) : 0;
    support.bFollow = support.bFilter &&
                      bpf_object__find_program_by_name(pObj, kForkProgram) != nullptr &&
                      bpf_object__find_program_by_name(pObj, kExitProgram) != nullptr;
    return support;
}

}  // namespace movra::filter
