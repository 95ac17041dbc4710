// Walking a compiled plan over one record's bytes.
#include "object/record_plan.h"

#include <cmath>
#include <cstring>

namespace movra_cli {
namespace {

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
                    out.AppendPrintable(e.strName);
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
        const std::string_view str(p, strnlen(p, step.uSize));
        out.Append('"');
        if (bJson) {
            out.AppendJsonEscaped(str);
        } else {
            out.AppendTextEscaped(str);
        }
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
