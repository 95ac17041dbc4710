/*
 * Lists the named structs and unions of a BTF and finds one by name, so that records can be
 * decoded through it. Listing first walks the type graph from the variables of the data sections,
 * maps before globals, and notes for each type id the variable that got there first; a second pass
 * over the ids keeps the structs and unions. Finding skips that walk, so it fills the id, name and
 * size of its result and leaves strReachedBy as the caller had it.
 */
#include "object/record_types.h"

#include <bpf/btf.h>

#include <cstring>

namespace movra_cli {

std::string RecordTypeLabel(const btf* pBtf, const btf_type* t)
{
    const char* pszName = btf__name_by_offset(pBtf, t->name_off);
    const char* pszKind = btf_is_union(t) ? "union" : "struct";
    // An unnamed type has name offset 0, which is the empty string, so a null and an empty name
    // both count as anonymous.
    if (pszName == nullptr || *pszName == '\0') {
        return std::string("(anonymous ") + pszKind + ")";
    }
    return std::string(pszKind) + " " + pszName;
}

namespace {

// The types uRoot leads to, through members, pointers, arrays and
// qualifiers, marked with strBy where not marked yet.
void MarkReached(const btf* pBtf, uint32_t uRoot, const std::string& strBy,
                 std::vector<std::string>& by, std::vector<bool>& seen)
{
    // A worklist instead of recursion, so a long chain of types costs heap and not call stack.
    std::vector<uint32_t> todo = {uRoot};
    while (!todo.empty()) {
        const uint32_t uId = todo.back();
        todo.pop_back();
        // Id 0 is void and ends a path. The seen test ends cycles, such as a struct holding a
        // pointer to itself, and keeps the first mark when a later root leads to the same type.
        if (uId == 0 || uId >= seen.size() || seen[uId]) {
            continue;
        }
        seen[uId] = true;
        by[uId] = strBy;
        const btf_type* t = btf__type_by_id(pBtf, uId);
        if (t == nullptr) {
            continue;
        }
        if (btf_is_struct(t) || btf_is_union(t)) {
            const btf_member* m = btf_members(t);
            for (uint16_t i = 0; i < btf_vlen(t); ++i) {
                todo.push_back(m[i].type);
            }
        } else if (btf_is_array(t)) {
            todo.push_back(btf_array(t)->type);
        } else if (btf_is_func_proto(t)) {
            todo.push_back(t->type);
            const btf_param* p = btf_params(t);
            for (uint16_t i = 0; i < btf_vlen(t); ++i) {
                todo.push_back(p[i].type);
            }
        } else if (btf_is_ptr(t) || btf_is_mod(t) || btf_is_typedef(t) || btf_is_var(t) ||
                   btf_is_type_tag(t)) {
            todo.push_back(t->type);
        }
    }
}

// For each type id, the first map or global that leads to it; maps first.
std::vector<std::string> ReachedBy(const btf* pBtf)
{
    const uint32_t uCount = btf__type_cnt(pBtf);
    std::vector<std::string> by(uCount);
    std::vector<bool> seen(uCount);
    // Two passes over the sections: a type that both a map and a global lead to is marked in the
    // first, and the second finds it seen.
    for (const bool bMaps : {true, false}) {
        for (uint32_t uId = 1; uId < uCount; ++uId) {
            const btf_type* t = btf__type_by_id(pBtf, uId);
            if (t == nullptr || !btf_is_datasec(t)) {
                continue;
            }
            const char* pszSection = btf__name_by_offset(pBtf, t->name_off);
            // Keeps .maps in the first pass and the other sections in the second: for .data the
            // comparison is false, which differs from bMaps only while bMaps is true.
            if ((pszSection != nullptr && std::strcmp(pszSection, ".maps") == 0) != bMaps) {
                continue;
            }
            const btf_var_secinfo* v = btf_var_secinfos(t);
            for (uint16_t i = 0; i < btf_vlen(t); ++i) {
                const btf_type* var = btf__type_by_id(pBtf, v[i].type);
                const char* pszName =
                    var != nullptr ? btf__name_by_offset(pBtf, var->name_off) : nullptr;
                MarkReached(pBtf, v[i].type,
                            (bMaps ? "map " : "global ") + std::string(pszName ? pszName : ""), by,
                            seen);
            }
        }
    }
    return by;
}

}  // namespace

std::vector<RecordType> ListRecordTypes(const btf* pBtf)
{
    std::vector<RecordType> types;
    const uint32_t uCount = pBtf != nullptr ? btf__type_cnt(pBtf) : 0;
    const std::vector<std::string> by = uCount > 0 ? ReachedBy(pBtf) : std::vector<std::string>();
    for (uint32_t uId = 1; uId < uCount; ++uId) {
        const btf_type* t = btf__type_by_id(pBtf, uId);
        if (t == nullptr || !(btf_is_struct(t) || btf_is_union(t)) || t->name_off == 0 ||
            t->size == 0) {
            continue;
        }
        types.push_back(RecordType{uId, RecordTypeLabel(pBtf, t), t->size, by[uId]});
    }
    return types;
}

bool FindRecordType(const btf* pBtf, std::string_view strName, RecordType& out)
{
    if (pBtf == nullptr) {
        return false;
    }
    // A bare name is tried as struct, then union, then typedef; a prefix cuts the list to its own
    // kind.
    std::vector<uint32_t> kinds = {BTF_KIND_STRUCT, BTF_KIND_UNION, BTF_KIND_TYPEDEF};
    for (auto [pszPrefix, uKind] : {std::pair<const char*, uint32_t>{"struct ", BTF_KIND_STRUCT},
                                    std::pair<const char*, uint32_t>{"union ", BTF_KIND_UNION}}) {
        const std::size_t nLen = std::strlen(pszPrefix);
        if (strName.substr(0, nLen) == pszPrefix) {
            strName.remove_prefix(nLen);
            kinds = {uKind};
        }
    }
    // libbpf needs a terminated string, which a string_view does not promise.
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
        if (t == nullptr || !(btf_is_struct(t) || btf_is_union(t)) || t->size == 0) {
            continue;
        }
        out.uId = uId;
        // A typedef keeps its own name because its target may have none: typedef struct {...}
        // acc_event would otherwise be labelled (anonymous struct).
        out.strName = uKind == BTF_KIND_TYPEDEF ? strBare : RecordTypeLabel(pBtf, t);
        out.uSize = t->size;
        return true;
    }
    return false;
}

}  // namespace movra_cli
