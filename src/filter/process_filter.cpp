/*
 * Finds where the running kernel keeps tgid inside task_struct by reading the kernel's own BTF
 * type data, as the layout differs between builds. Zero means failure, with the reason in strWhy.
 */
#include "process_filter.h"

#include <bpf/btf.h>

#include <cerrno>
#include <cstring>

namespace movra::filter {
namespace {

// The member's byte offset, looking into anonymous structs and unions
// (a randomized layout keeps tgid in one); -1 when it is not there.
long MemberOffset(const btf* pBtf, uint32_t uId, const char* pszName, int nDepth)
{
    const btf_type* t = btf__type_by_id(pBtf, uId);
    // Qualifiers and typedefs carry no members, so they are followed to the type beneath.
    while (t != nullptr && (btf_is_mod(t) || btf_is_typedef(t))) {
        t = btf__type_by_id(pBtf, t->type);
    }
    if (t == nullptr || !(btf_is_struct(t) || btf_is_union(t)) || nDepth > 8) {
        return -1;
    }
    const btf_member* pMember = btf_members(t);
    for (int i = 0; i < btf_vlen(t); ++i, ++pMember) {
        const long lHere = static_cast<long>(btf_member_bit_offset(t, i) / 8);
        const char* pszMember = btf__name_by_offset(pBtf, pMember->name_off);
        if (pszMember != nullptr && std::strcmp(pszMember, pszName) == 0) {
            return lHere;
        }
        if (pszMember == nullptr || *pszMember == '\0') {
            const long lInner = MemberOffset(pBtf, pMember->type, pszName, nDepth + 1);
            if (lInner >= 0) {
                // Offsets add up: an anonymous struct at byte 100 holding the member at 4 gives
                // 104.
                return lHere + lInner;
            }
        }
    }
    return -1;
}

}  // namespace

uint64_t TaskTgidOffset(std::string& strWhy)
{
    btf* pBtf = btf__load_vmlinux_btf();
    if (pBtf == nullptr) {
        strWhy = std::string("the kernel's BTF cannot be read (") + std::strerror(errno) + ")";
        return 0;
    }
    const int nTask = btf__find_by_name_kind(pBtf, "task_struct", BTF_KIND_STRUCT);
    const long lOffset = nTask > 0 ? MemberOffset(pBtf, static_cast<uint32_t>(nTask), "tgid", 0) : -1;
    // lOffset is a plain number, so it outlives the BTF data it came from.
    btf__free(pBtf);
    // Offset 0 counts as not found too, since 0 is the failure value.
    if (lOffset <= 0) {
        strWhy = "the kernel's BTF has no struct task_struct with a tgid";
        return 0;
    }
    return static_cast<uint64_t>(lOffset);
}

}  // namespace movra::filter
