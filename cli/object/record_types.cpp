/*
 * Finds the structs and unions of a BTF that have a size, either all the named ones or one by
 * name. A lookup tries the name under each allowed BTF kind, resolves what it finds and accepts
 * only a struct or union. Both paths label their results through RecordTypeLabel, and neither
 * keeps state between calls.
 */
#include "object/record_types.h"

#include <bpf/btf.h>

#include <cstring>

namespace movra_cli {

std::string RecordTypeLabel(const btf* pBtf, const btf_type* t)
{
    const char* pszName = btf__name_by_offset(pBtf, t->name_off);
    const char* pszKind = btf_is_union(t) ? "union" : "struct";
    if (pszName == nullptr || *pszName == '\0') {
        return std::string("(anonymous ") + pszKind + ")";
    }
    return std::string(pszKind) + " " + pszName;
}

std::vector<RecordType> ListRecordTypes(const btf* pBtf)
{
    std::vector<RecordType> types;
    const uint32_t uCount = pBtf != nullptr ? btf__type_cnt(pBtf) : 0;
    // Id 0 is void in BTF, so the types start at 1.
    for (uint32_t uId = 1; uId < uCount; ++uId) {
        const btf_type* t = btf__type_by_id(pBtf, uId);
        if (t == nullptr || !(btf_is_struct(t) || btf_is_union(t)) || t->name_off == 0 ||
            t->size == 0) {
            continue;
        }
        types.push_back(RecordType{uId, RecordTypeLabel(pBtf, t), t->size});
    }
    return types;
}

bool FindRecordType(const btf* pBtf, std::string_view strName, RecordType& out)
{
    if (pBtf == nullptr) {
        return false;
    }
    // The order settles a bare name used by several kinds: struct, then union, then typedef.
    std::vector<uint32_t> kinds = {BTF_KIND_STRUCT, BTF_KIND_UNION, BTF_KIND_TYPEDEF};
    for (auto [pszPrefix, uKind] : {std::pair<const char*, uint32_t>{"struct ", BTF_KIND_STRUCT},
                                    std::pair<const char*, uint32_t>{"union ", BTF_KIND_UNION}}) {
        const std::size_t nLen = std::strlen(pszPrefix);
        // A prefix narrows the search to one kind: "union u" looks up "u" among unions only.
        if (strName.substr(0, nLen) == pszPrefix) {
            strName.remove_prefix(nLen);
            kinds = {uKind};
        }
    }
    const std::string strBare(strName);
    if (strBare.empty()) {
        return false;  // anonymous types are named "" in BTF
    }
    for (uint32_t uKind : kinds) {
        const int nId = btf__find_by_name_kind(pBtf, strBare.c_str(), uKind);
        if (nId <= 0) {
            continue;
        }
        uint32_t uId = static_cast<uint32_t>(nId);
        const btf_type* t = ResolveBtfType(pBtf, uId);
        // A typedef may lead to something else, such as an integer; the next kind is then tried.
        if (t == nullptr || !(btf_is_struct(t) || btf_is_union(t)) || t->size == 0) {
            continue;
        }
        out.uId = uId;
        // A typedef keeps the name asked for, since the struct behind it may be anonymous.
        out.strName = uKind == BTF_KIND_TYPEDEF ? strBare : RecordTypeLabel(pBtf, t);
        out.uSize = t->size;
        return true;
    }
    return false;
}

}  // namespace movra_cli
