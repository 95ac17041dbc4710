#include "object/record_plan.h"

#include <bpf/btf.h>

#include <cmath>
#include <cstring>

namespace movra_cli {
namespace {

constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxSteps = 1 << 16;
constexpr int kMaxTypeHops = 64;

// Through typedefs, const, volatile, restrict and type tags; null when the
// chain is broken or loops.
const btf_type* Resolve(const btf* pBtf, uint32_t& uId)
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

std::string TypeLabel(const btf* pBtf, const btf_type* t)
{
    const char* pszName = btf__name_by_offset(pBtf, t->name_off);
    const char* pszKind = btf_is_union(t) ? "union" : "struct";
    if (pszName == nullptr || *pszName == '\0') {
        return std::string("(anonymous ") + pszKind + ")";
    }
    return std::string(pszKind) + " " + pszName;
}

// char[N] reads as text; arrays of other bytes (u8, signed char) do not.
bool IsChar(const btf* pBtf, const btf_type* t)
{
    if (!btf_is_int(t) || t->size != 1) {
        return false;
    }
    const char* pszName = btf__name_by_offset(pBtf, t->name_off);
    return (btf_int_encoding(t) & BTF_INT_CHAR) != 0 ||
           (pszName != nullptr && std::strcmp(pszName, "char") == 0);
}

void AppendUnsigned128(unsigned __int128 u, OutBuffer& out)
{
    if (u <= UINT64_MAX) {
        out.AppendInt(static_cast<uint64_t>(u));
        return;
    }
    char sz[40];
    std::size_t i = sizeof(sz);
    while (u != 0) {
        sz[--i] = static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    }
    out.Append(std::string_view(sz + i, sizeof(sz) - i));
}

void AppendSigned128(__int128 v, OutBuffer& out)
{
    if (v >= INT64_MIN && v <= INT64_MAX) {
        out.AppendInt(static_cast<int64_t>(v));
        return;
    }
    if (v < 0) {
        out.Append('-');
        AppendUnsigned128(-static_cast<unsigned __int128>(v), out);
    } else {
        AppendUnsigned128(static_cast<unsigned __int128>(v), out);
    }
}

}  // namespace

std::vector<RecordType> ListRecordTypes(const btf* pBtf)
{
    std::vector<RecordType> types;
    const uint32_t uCount = pBtf != nullptr ? btf__type_cnt(pBtf) : 0;
    for (uint32_t uId = 1; uId < uCount; ++uId) {
        const btf_type* t = btf__type_by_id(pBtf, uId);
        if (t == nullptr || !(btf_is_struct(t) || btf_is_union(t)) || t->name_off == 0 ||
            t->size == 0) {
            continue;
        }
        types.push_back(RecordType{uId, TypeLabel(pBtf, t), t->size});
    }
    return types;
}

bool FindRecordType(const btf* pBtf, std::string_view strName, RecordType& out)
{
    if (pBtf == nullptr) {
        return false;
    }
    std::vector<uint32_t> kinds = {BTF_KIND_STRUCT, BTF_KIND_UNION, BTF_KIND_TYPEDEF};
    for (auto [pszPrefix, uKind] : {std::pair<const char*, uint32_t>{"struct ", BTF_KIND_STRUCT},
                                    std::pair<const char*, uint32_t>{"union ", BTF_KIND_UNION}}) {
        const std::size_t nLen = std::strlen(pszPrefix);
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
        const btf_type* t = Resolve(pBtf, uId);
        if (t == nullptr || !(btf_is_struct(t) || btf_is_union(t)) || t->size == 0) {
            continue;
        }
        out.uId = uId;
        out.strName = uKind == BTF_KIND_TYPEDEF ? strBare : TypeLabel(pBtf, t);
        out.uSize = t->size;
        return true;
    }
    return false;
}

uint32_t RecordPlan::AddKey(std::string_view strName)
{
    Key key;
    key.strName = strName;
    OutBuffer json(strName.size() + 8);
    json.Append('"');
    json.AppendJsonEscaped(strName);
    json.Append("\":");
    key.strJson = json.View();
    key.strText = std::string(strName) + "=";
    m_keys.push_back(std::move(key));
    return static_cast<uint32_t>(m_keys.size() - 1);
}

bool RecordPlan::Compile(const btf* pBtf, uint32_t uTypeId, std::string& strError)
{
    *this = RecordPlan();
    if (pBtf == nullptr) {
        strError = "no BTF";
        return false;
    }
    if (btf__endianness(pBtf) != BTF_LITTLE_ENDIAN) {
        strError = "the BTF is big-endian; records are decoded as little-endian only";
        return false;
    }
    uint32_t uId = uTypeId;
    const btf_type* t = Resolve(pBtf, uId);
    if (t == nullptr || !(btf_is_struct(t) || btf_is_union(t))) {
        strError = "type " + std::to_string(uTypeId) + " is not a struct or union";
        return false;
    }
    m_strName = TypeLabel(pBtf, t);
    m_uSize = t->size;
    if (!Add(pBtf, uId, 0, 0, kNoKey, 0, strError)) {
        strError = m_strName + ": " + strError;
        *this = RecordPlan();
        return false;
    }
    return true;
}

bool RecordPlan::AddMembers(const btf* pBtf, uint32_t uTypeId, uint32_t uBitOffset, int nDepth,
                            std::string& strError)
{
    const btf_type* t = btf__type_by_id(pBtf, uTypeId);
    const btf_member* pMember = btf_members(t);
    for (uint16_t i = 0; i < btf_vlen(t); ++i, ++pMember) {
        const uint32_t uBitPos = uBitOffset + btf_member_bit_offset(t, i);
        const uint32_t uBits = btf_member_bitfield_size(t, i);
        const char* pszName = btf__name_by_offset(pBtf, pMember->name_off);
        if (pszName == nullptr || *pszName == '\0') {
            // An anonymous struct or union lends its members to this one;
            // an unnamed bitfield is padding.
            uint32_t uInner = pMember->type;
            const btf_type* pInner = Resolve(pBtf, uInner);
            if (uBits == 0 && pInner != nullptr && (btf_is_struct(pInner) || btf_is_union(pInner))) {
                if (nDepth > kMaxDepth) {
                    strError = "nested too deeply";
                    return false;
                }
                if (!AddMembers(pBtf, uInner, uBitPos, nDepth + 1, strError)) {
                    return false;
                }
            }
            continue;
        }
        if (!Add(pBtf, pMember->type, uBitPos, uBits, AddKey(pszName), nDepth + 1, strError)) {
            if (strError.find(':') == std::string::npos) {
                strError = std::string("member ") + pszName + ": " + strError;
            }
            return false;
        }
    }
    return true;
}

bool RecordPlan::Add(const btf* pBtf, uint32_t uTypeId, uint32_t uBitOffset, uint32_t uBits,
                     uint32_t uKey, int nDepth, std::string& strError)
{
    if (nDepth > kMaxDepth) {
        strError = "nested too deeply";
        return false;
    }
    if (m_steps.size() >= kMaxSteps) {
        strError = "too many fields to decode one by one";
        return false;
    }
    uint32_t uId = uTypeId;
    const btf_type* t = Resolve(pBtf, uId);
    if (t == nullptr) {
        strError = "broken type chain";
        return false;
    }
    Step step;
    step.uKey = uKey;
    if (m_nOpen == 1 && uKey != kNoKey) {
        m_topLevel.push_back(static_cast<int>(m_steps.size()));
    }
    auto place = [&](uint32_t uWidth) {
        step.uWidth = static_cast<uint8_t>(uWidth);
        if (uBits != 0) {
            step.uBits = static_cast<uint8_t>(uBits);
            step.uBitOffset = uBitOffset;
            step.uOffset = uBitOffset / 8;
            step.uSize = (uBitOffset % 8 + uBits + 7) / 8;
        } else {
            step.uOffset = uBitOffset / 8;
            step.uSize = uWidth;
        }
    };
    if (uBits == 0 && uBitOffset % 8 != 0) {
        strError = "not on a byte boundary";
        return false;
    }
    if (uBits != 0 && (uBits > 64 || !(btf_is_int(t) || btf_is_any_enum(t)))) {
        strError = "a bitfield of an unsupported type or width";
        return false;
    }

    if (btf_is_int(t)) {
        const uint8_t uEncoding = btf_int_encoding(t);
        const uint32_t uIntBits = btf_int_bits(t);
        if (uBits == 0 && (btf_int_offset(t) != 0 || uIntBits != t->size * 8)) {
            uBitOffset += btf_int_offset(t);  // the older bitfield encoding
            uBits = uIntBits;
            if (uBits == 0 || uBits > 64) {
                strError = "an integer of an unsupported width";
                return false;
            }
        }
        if (t->size != 1 && t->size != 2 && t->size != 4 && t->size != 8 && t->size != 16) {
            step.op = Op::kBytes;
        } else if (uEncoding & BTF_INT_BOOL) {
            step.op = Op::kBool;
        } else {
            step.op = (uEncoding & BTF_INT_SIGNED) ? Op::kSigned : Op::kUnsigned;
            step.bSigned = step.op == Op::kSigned;
        }
        place(t->size);
    } else if (btf_is_any_enum(t)) {
        step.op = Op::kEnum;
        step.bSigned = btf_kflag(t);
        step.uEnum = static_cast<uint32_t>(m_enumerators.size());
        step.uEnumCount = btf_vlen(t);
        for (uint16_t i = 0; i < btf_vlen(t); ++i) {
            uint64_t ullValue;
            uint32_t uNameOff;
            if (btf_is_enum(t)) {
                const struct btf_enum* e = btf_enum(t) + i;
                // Stored sign-extended when signed, as decoded values are.
                ullValue = step.bSigned ? static_cast<uint64_t>(static_cast<int64_t>(e->val))
                                        : static_cast<uint32_t>(e->val);
                uNameOff = e->name_off;
            } else {
                const struct btf_enum64* e = btf_enum64(t) + i;
                ullValue = btf_enum64_value(e);
                uNameOff = e->name_off;
            }
            const char* pszName = btf__name_by_offset(pBtf, uNameOff);
            m_enumerators.push_back(Enumerator{ullValue, pszName != nullptr ? pszName : ""});
        }
        if (t->size != 1 && t->size != 2 && t->size != 4 && t->size != 8) {
            strError = "an enum of an unsupported size";
            return false;
        }
        place(t->size);
    } else if (btf_is_ptr(t)) {
        step.op = Op::kPointer;
        const std::size_t nPtr = btf__pointer_size(pBtf);
        place(nPtr == 4 ? 4 : 8);
    } else if (btf_is_float(t)) {
        step.op = (t->size == 4 || t->size == 8) ? Op::kFloat : Op::kBytes;
        place(t->size);
    } else if (btf_is_array(t)) {
        const struct btf_array* pArray = btf_array(t);
        uint32_t uElem = pArray->type;
        const btf_type* pElem = Resolve(pBtf, uElem);
        const long long llElemSize = btf__resolve_size(pBtf, uElem);
        if (pElem == nullptr || llElemSize < 0) {
            strError = "an array of an unsized type";
            return false;
        }
        const uint64_t ullBytes = static_cast<uint64_t>(llElemSize) * pArray->nelems;
        if (ullBytes > UINT32_MAX) {
            strError = "an array too large";
            return false;
        }
        step.uOffset = uBitOffset / 8;
        step.uSize = static_cast<uint32_t>(ullBytes);
        if (IsChar(pBtf, pElem)) {
            step.op = Op::kString;
            m_steps.push_back(step);
            return true;
        }
        step.op = Op::kBeginArray;
        const std::size_t nBegin = m_steps.size();
        m_steps.push_back(step);
        ++m_nOpen;
        for (uint32_t i = 0; i < pArray->nelems; ++i) {
            const uint64_t ullBit = uBitOffset + static_cast<uint64_t>(i) * llElemSize * 8;
            if (!Add(pBtf, uElem, static_cast<uint32_t>(ullBit), 0, kNoKey, nDepth + 1, strError)) {
                return false;
            }
        }
        --m_nOpen;
        Step end;
        end.op = Op::kEndArray;
        m_steps[nBegin].uEnd = static_cast<uint32_t>(m_steps.size());
        m_steps.push_back(end);
        return true;
    } else if (btf_is_struct(t) || btf_is_union(t)) {
        step.op = Op::kBeginObject;
        step.uOffset = uBitOffset / 8;
        step.uSize = t->size;
        const std::size_t nBegin = m_steps.size();
        m_steps.push_back(step);
        ++m_nOpen;
        if (!AddMembers(pBtf, uId, uBitOffset, nDepth, strError)) {
            return false;
        }
        --m_nOpen;
        Step end;
        end.op = Op::kEndObject;
        m_steps[nBegin].uEnd = static_cast<uint32_t>(m_steps.size());
        m_steps.push_back(end);
        return true;
    } else {
        const long long llSize = btf__resolve_size(pBtf, uId);
        if (llSize <= 0 || llSize > UINT32_MAX) {
            strError = "a member of a type without a size";
            return false;
        }
        step.op = Op::kBytes;
        step.uOffset = uBitOffset / 8;
        step.uSize = static_cast<uint32_t>(llSize);
        m_steps.push_back(step);
        return true;
    }
    m_steps.push_back(step);
    return true;
}

bool RecordPlan::Present(const Step& step, std::size_t nSize) const
{
    return step.uOffset <= nSize && step.uSize <= nSize - step.uOffset;
}

bool RecordPlan::ReadInteger(const Step& step, const uint8_t* pData, unsigned __int128& u) const
{
    u = 0;
    if (step.uBits == 0) {
        std::memcpy(&u, pData + step.uOffset, step.uWidth);  // little-endian host
        if (step.bSigned && step.uWidth < 16 &&
            (pData[step.uOffset + step.uWidth - 1] & 0x80) != 0) {
            u |= ~static_cast<unsigned __int128>(0) << (step.uWidth * 8);
        }
        return true;
    }
    unsigned __int128 uWord = 0;
    std::memcpy(&uWord, pData + step.uOffset, step.uSize);
    const unsigned __int128 uMask = (static_cast<unsigned __int128>(1) << step.uBits) - 1;
    u = (uWord >> (step.uBitOffset % 8)) & uMask;
    if (step.bSigned && ((u >> (step.uBits - 1)) & 1) != 0) {
        u |= ~uMask;
    }
    return true;
}

void RecordPlan::AppendValue(const Step& step, const uint8_t* pData, bool bJson, OutBuffer& out) const
{
    unsigned __int128 u = 0;
    switch (step.op) {
    case Op::kUnsigned:
        ReadInteger(step, pData, u);
        AppendUnsigned128(u, out);
        break;
    case Op::kSigned:
        ReadInteger(step, pData, u);
        AppendSigned128(static_cast<__int128>(u), out);
        break;
    case Op::kBool:
        ReadInteger(step, pData, u);
        out.Append(u != 0 ? "true" : "false");
        break;
    case Op::kEnum: {
        ReadInteger(step, pData, u);
        const uint64_t ull = static_cast<uint64_t>(u);
        for (uint32_t i = 0; i < step.uEnumCount; ++i) {
            const Enumerator& e = m_enumerators[step.uEnum + i];
            if (e.ullValue == ull) {
                if (bJson) {
                    out.Append('"');
                    out.AppendJsonEscaped(e.strName);
                    out.Append('"');
                } else {
                    out.Append(e.strName);
                }
                return;
            }
        }
        if (step.bSigned) {
            out.AppendInt(static_cast<int64_t>(ull));
        } else {
            out.AppendInt(ull);
        }
        break;
    }
    case Op::kPointer:
        ReadInteger(step, pData, u);
        out.Append(bJson ? "\"0x" : "0x");
        out.AppendHexInt(static_cast<uint64_t>(u));
        if (bJson) {
            out.Append('"');
        }
        break;
    case Op::kFloat: {
        double d;
        if (step.uWidth == 4) {
            float f;
            std::memcpy(&f, pData + step.uOffset, sizeof(f));
            d = f;
        } else {
            std::memcpy(&d, pData + step.uOffset, sizeof(d));
        }
        if (bJson && !std::isfinite(d)) {
            out.Append("null");  // JSON has no NaN or infinity
            break;
        }
        char sz[32];
        auto res = step.uWidth == 4 ? std::to_chars(sz, sz + sizeof(sz), static_cast<float>(d))
                                    : std::to_chars(sz, sz + sizeof(sz), d);
        out.Append(std::string_view(sz, static_cast<std::size_t>(res.ptr - sz)));
        break;
    }
    case Op::kString: {
        const char* p = reinterpret_cast<const char*>(pData + step.uOffset);
        out.Append('"');
        out.AppendJsonEscaped(std::string_view(p, strnlen(p, step.uSize)));
        out.Append('"');
        break;
    }
    case Op::kBytes:
        if (bJson) {
            out.Append('"');
        }
        out.AppendHexBytes(pData + step.uOffset, step.uSize, false);
        if (bJson) {
            out.Append('"');
        }
        break;
    default:
        break;
    }
}

void RecordPlan::Append(const uint8_t* pData, std::size_t nSize, bool bJson, OutBuffer& out) const
{
    if (m_steps.empty()) {
        return;
    }
    // Per open object or array: whether a field was written yet, and
    // whether it is an array (its elements are separated by commas in text
    // too).
    bool first[kMaxDepth + 2];
    bool array[kMaxDepth + 2];
    int nDepth = -1;
    const std::size_t nLast = m_steps.size() - 1;
    for (std::size_t i = 0; i <= nLast; ++i) {
        const Step& step = m_steps[i];
        const bool bRoot = i == 0 || i == nLast;
        if (step.op == Op::kEndObject || step.op == Op::kEndArray) {
            --nDepth;
            if (bJson || !bRoot) {
                out.Append(step.op == Op::kEndObject ? '}' : ']');
            }
            continue;
        }
        const bool bBegin = step.op == Op::kBeginObject || step.op == Op::kBeginArray;
        if (bBegin && !bRoot && step.uSize != 0 && step.uOffset >= nSize) {
            i = step.uEnd;  // nothing of it is there
            continue;
        }
        if (!bBegin && !Present(step, nSize)) {
            continue;
        }
        if (nDepth >= 0) {
            if (!first[nDepth]) {
                out.Append(bJson || array[nDepth] ? ',' : ' ');
            }
            first[nDepth] = false;
        }
        if (step.uKey != kNoKey) {
            out.Append(bJson ? m_keys[step.uKey].strJson : m_keys[step.uKey].strText);
        }
        if (bBegin) {
            if (bJson || !bRoot) {
                out.Append(step.op == Op::kBeginObject ? '{' : '[');
            }
            ++nDepth;
            first[nDepth] = true;
            array[nDepth] = step.op == Op::kBeginArray;
            continue;
        }
        AppendValue(step, pData, bJson, out);
    }
}

void RecordPlan::AppendJson(const uint8_t* pData, std::size_t nSize, OutBuffer& out) const
{
    Append(pData, nSize, true, out);
}

void RecordPlan::AppendText(const uint8_t* pData, std::size_t nSize, OutBuffer& out) const
{
    Append(pData, nSize, false, out);
}

int RecordPlan::FindMember(std::string_view strName) const
{
    for (int nStep : m_topLevel) {
        if (m_keys[m_steps[nStep].uKey].strName == strName) {
            return nStep;
        }
    }
    return -1;
}

bool RecordPlan::ReadUnsigned(int nMember, const uint8_t* pData, std::size_t nSize, uint64_t& ull) const
{
    if (nMember < 0 || static_cast<std::size_t>(nMember) >= m_steps.size()) {
        return false;
    }
    const Step& step = m_steps[nMember];
    const bool bInteger = step.op == Op::kUnsigned || step.op == Op::kSigned ||
                          step.op == Op::kEnum || step.op == Op::kBool || step.op == Op::kPointer;
    unsigned __int128 u;
    if (!bInteger || !Present(step, nSize) || !ReadInteger(step, pData, u)) {
        return false;
    }
    ull = static_cast<uint64_t>(u);
    return true;
}

bool RecordPlan::ReadString(int nMember, const uint8_t* pData, std::size_t nSize,
                            std::string_view& str) const
{
    if (nMember < 0 || static_cast<std::size_t>(nMember) >= m_steps.size()) {
        return false;
    }
    const Step& step = m_steps[nMember];
    if (step.op != Op::kString || !Present(step, nSize)) {
        return false;
    }
    const char* p = reinterpret_cast<const char*>(pData + step.uOffset);
    str = std::string_view(p, strnlen(p, step.uSize));
    return true;
}

bool RecordPlan::ReadEnumName(int nMember, const uint8_t* pData, std::size_t nSize,
                              std::string_view& str) const
{
    uint64_t ull = 0;
    if (!ReadUnsigned(nMember, pData, nSize, ull) || m_steps[nMember].op != Op::kEnum) {
        return false;
    }
    const Step& step = m_steps[nMember];
    for (uint32_t i = 0; i < step.uEnumCount; ++i) {
        if (m_enumerators[step.uEnum + i].ullValue == ull) {
            str = m_enumerators[step.uEnum + i].strName;
            return true;
        }
    }
    return false;
}

}  // namespace movra_cli
