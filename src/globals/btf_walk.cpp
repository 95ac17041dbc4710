/*
 * Reads types out of libbpf's parsed BTF: follows wrappers to the type beneath, words a type as C
 * text and lists an enum's values. ResolveBtfType() goes through typedefs, while Label() stops at
 * their names to show the type as declared. Both bound their walk by kMaxTypeHops, so a loop ends
 * in null or "?".
 */
#include "btf_walk.h"

#include <bpf/btf.h>

#include <cstring>
#include <utility>

namespace movra {
namespace {

// Deeper chains than this are loops or hostile BTF.
constexpr int kMaxTypeHops = 64;

std::string NameOf(const btf* pBtf, const btf_type* t)
{
    const char* psz = btf__name_by_offset(pBtf, t->name_off);
    return psz != nullptr ? psz : "";
}

std::string Label(const btf* pBtf, uint32_t uId, int nDepth)
{
    const btf_type* t = btf__type_by_id(pBtf, uId);
    if (t == nullptr || nDepth > kMaxTypeHops) {
        return "?";
    }
    const std::string strName = NameOf(pBtf, t);
    switch (btf_kind(t)) {
    case BTF_KIND_UNKN:
        return "void";
    case BTF_KIND_CONST:
        // Each wrapper adds its word and passes on the type under it: const, volatile, then the
        // typedef pid_t, which falls to the default case, give "const volatile pid_t".
        return "const " + Label(pBtf, t->type, nDepth + 1);
    case BTF_KIND_VOLATILE:
        return "volatile " + Label(pBtf, t->type, nDepth + 1);
    case BTF_KIND_RESTRICT:
    case BTF_KIND_TYPE_TAG:
        return Label(pBtf, t->type, nDepth + 1);
    case BTF_KIND_PTR:
        return Label(pBtf, t->type, nDepth + 1) + " *";
    case BTF_KIND_ARRAY:
        return Label(pBtf, btf_array(t)->type, nDepth + 1) + "[" +
               std::to_string(btf_array(t)->nelems) + "]";
    case BTF_KIND_STRUCT:
        return "struct " + (strName.empty() ? "(anonymous)" : strName);
    case BTF_KIND_UNION:
        return "union " + (strName.empty() ? "(anonymous)" : strName);
    case BTF_KIND_ENUM:
    case BTF_KIND_ENUM64:
        return "enum " + (strName.empty() ? "(anonymous)" : strName);
    case BTF_KIND_FUNC_PROTO:
        return "function";
    default:
        return strName.empty() ? "?" : strName;
    }
}

}  // namespace

// On success uId is the id of the returned type, for calls that want an id. Void, id 0, comes back
// as a type and not as null.
const btf_type* ResolveBtfType(const btf* pBtf, uint32_t& uId)
{
    for (int i = 0; i < kMaxTypeHops; ++i) {
        const btf_type* t = btf__type_by_id(pBtf, uId);
        if (t == nullptr || !(btf_is_mod(t) || btf_is_typedef(t))) {
            return t;
        }
        uId = t->type;
    }
    return nullptr;
}

bool IsCharType(const btf* pBtf, const btf_type* t)
{
    // Expects a resolved type: a typedef of char is not an integer kind and would fail here.
    if (!btf_is_int(t) || t->size != 1) {
        return false;
    }
    const char* pszName = btf__name_by_offset(pBtf, t->name_off);
    return (btf_int_encoding(t) & BTF_INT_CHAR) != 0 ||
           (pszName != nullptr && std::strcmp(pszName, "char") == 0);
}

std::string BtfTypeLabel(const btf* pBtf, uint32_t uId)
{
    return Label(pBtf, uId, 0);
}

std::vector<BtfEnumerator> BtfEnumerators(const btf* pBtf, const btf_type* t)
{
    std::vector<BtfEnumerator> vec;
    const bool bSigned = btf_kflag(t);
    for (uint16_t i = 0; i < btf_vlen(t); ++i) {
        BtfEnumerator e;
        uint32_t uNameOff = 0;
        if (btf_is_enum(t)) {
            const struct btf_enum* p = btf_enum(t) + i;
            // The field holds 32 bits: 0xffffffff becomes -1 across all 64 bits in a signed enum
            // and 4294967295 in an unsigned one.
            e.ullValue = bSigned ? static_cast<uint64_t>(static_cast<int64_t>(p->val))
                                 : static_cast<uint32_t>(p->val);
            uNameOff = p->name_off;
        } else {
            const struct btf_enum64* p = btf_enum64(t) + i;
            e.ullValue = btf_enum64_value(p);
            uNameOff = p->name_off;
        }
        const char* pszName = btf__name_by_offset(pBtf, uNameOff);
        e.strName = pszName != nullptr ? pszName : "";
        vec.push_back(std::move(e));
    }
    return vec;
}

}  // namespace movra
