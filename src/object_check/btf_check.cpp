#include "btf_check.h"

#include <bpf/btf.h>
#include <bpf/libbpf.h>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace movra {
namespace {

struct BtfFree {
    void operator()(btf* p) const { btf__free(p); }
};

class Checker {
public:
    // The count takes in void, id 0: with three types in the section it is 4, and the valid ids
    // run from 0 to 3.
    explicit Checker(const btf* pBtf) : m_pBtf(pBtf), m_uCount(btf__type_cnt(pBtf)) {}

    bool Check(std::string& strError)
    {
        // Id 0 is void and has no record to check. m_uId is kept up to date for the error texts
        // alone.
        for (uint32_t uId = 1; uId < m_uCount; ++uId) {
            m_uId = uId;
            if (!CheckType(btf__type_by_id(m_pBtf, uId), strError)) {
                return false;
            }
        }
        return true;
    }

private:
    bool Name(uint32_t uOffset, std::string& strError) const
    {
        if (btf__str_by_offset(m_pBtf, uOffset) != nullptr) {
            return true;
        }
        strError = "malformed BTF: type " + std::to_string(m_uId) +
                   " has a name outside the string section";
        return false;
    }

    // Id 0 is void, which pointers, returns and the like may name.
    bool Type(uint32_t uRef, std::string& strError) const
    {
        if (uRef < m_uCount) {
            return true;
        }
        strError = "malformed BTF: type " + std::to_string(m_uId) + " refers to type " +
                   std::to_string(uRef) + ", past the last one (" + std::to_string(m_uCount - 1) +
                   ")";
        return false;
    }

    bool CheckType(const btf_type* t, std::string& strError) const
    {
        if (t == nullptr) {
            strError = "malformed BTF: type " + std::to_string(m_uId) + " cannot be read";
            return false;
        }
        if (!Name(t->name_off, strError)) {
            return false;
        }
        const uint16_t uVlen = btf_vlen(t);
        // Members, parameters and enumerators: a name each, and a type for
        // all but enumerators.
        auto names = [&](const auto* pEntries) {
            for (uint16_t i = 0; i < uVlen; ++i) {
                if (!Name(pEntries[i].name_off, strError)) {
                    return false;
                }
            }
            return true;
        };
        auto namedTypes = [&](const auto* pEntries) {
            for (uint16_t i = 0; i < uVlen; ++i) {
                if (!Name(pEntries[i].name_off, strError) || !Type(pEntries[i].type, strError)) {
                    return false;
                }
            }
            return true;
        };
        switch (btf_kind(t)) {
        case BTF_KIND_PTR:
        case BTF_KIND_TYPEDEF:
        case BTF_KIND_VOLATILE:
        case BTF_KIND_CONST:
        case BTF_KIND_RESTRICT:
        case BTF_KIND_VAR:
        case BTF_KIND_DECL_TAG:
        case BTF_KIND_TYPE_TAG:
            return Type(t->type, strError);
        case BTF_KIND_FUNC:
            if (!Type(t->type, strError)) {
                return false;
            }
            if (t->type == 0 || !btf_is_func_proto(btf__type_by_id(m_pBtf, t->type))) {
                strError =
                    "malformed BTF: function type " + std::to_string(m_uId) + " has no prototype";
                return false;
            }
            return true;
        case BTF_KIND_ARRAY:
            return Type(btf_array(t)->type, strError) && Type(btf_array(t)->index_type, strError);
        case BTF_KIND_STRUCT:
        case BTF_KIND_UNION:
            return namedTypes(btf_members(t));
        case BTF_KIND_FUNC_PROTO:
            return Type(t->type, strError) && namedTypes(btf_params(t));
        case BTF_KIND_DATASEC:
            for (uint16_t i = 0; i < uVlen; ++i) {
                if (!Type(btf_var_secinfos(t)[i].type, strError)) {
                    return false;
                }
            }
            return true;
        case BTF_KIND_ENUM:
            return names(btf_enum(t));
        case BTF_KIND_ENUM64:
            return names(btf_enum64(t));
        default:  // INT, FWD, FLOAT: nothing to follow; libbpf refuses unknown kinds
            return true;
        }
    }

    const btf* m_pBtf;
    const uint32_t m_uCount;
    uint32_t m_uId = 0;
};

}  // namespace

bool CheckBtfSection(const void* pData, std::size_t nSize, std::string& strError)
{
    // btf__new takes a 32-bit size. Without this test a section of 4 GiB and 16 bytes would be cut
    // to 16 by the cast below, and only its head would be parsed.
    if (nSize > UINT32_MAX) {
        strError = "malformed BTF: the section is too large";
        return false;
    }
    // Whatever libbpf says goes to the host's printer, untouched: the reason
    // here is its errno.
    std::unique_ptr<btf, BtfFree> pBtf(btf__new(pData, static_cast<uint32_t>(nSize)));
    if (pBtf == nullptr) {
        const int nErr = errno;
        char szWhy[128];
        libbpf_strerror(nErr, szWhy, sizeof(szWhy));
        strError = std::string("malformed BTF: libbpf cannot parse it (") + szWhy + ")";
        return false;
    }
    return Checker(pBtf.get()).Check(strError);
}

}  // namespace movra
