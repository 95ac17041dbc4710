// Walking a compiled plan over one record's bytes.
#include "object/record_plan.h"

#include <cstring>
#include <utility>

namespace movra_cli {

// Takes its names from Columns(), so the two agree in count and order. The names are moved out of
// a temporary list that the loop keeps alive.
std::vector<std::string> RecordPlan::ColumnNames() const
{
    std::vector<std::string> names;
    for (Column& column : Columns()) {
        names.push_back(std::move(column.strName));
    }
    return names;
}

// Goes through the steps once, keeping a stack of dotted prefixes. For a member x of a member
// point, the root pushes "", point pushes "point", and x becomes "point.x".
std::vector<RecordPlan::Column> RecordPlan::Columns() const
{
    std::vector<Column> columns;
    std::vector<std::string> path;  // the open objects' dotted names
    int nArrays = 0;
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        const Step& step = m_steps[i];
        const std::string strKey = step.uKey == kNoKey ? "" : m_keys[step.uKey].strName;
        const std::string strName =
            path.empty() || path.back().empty() ? strKey : path.back() + "." + strKey;
        Column column;
        column.strName = strName;
        switch (step.op) {
        case Op::kBeginObject:
            // Objects inside an array neither push here nor pop at their end step. Both tests see
            // the same nArrays because begin and end steps nest, so the stack stays balanced.
            if (nArrays == 0) {
                path.push_back(i == 0 ? "" : strName);
            }
            continue;
        case Op::kEndObject:
            if (nArrays == 0) {
                path.pop_back();
            }
            continue;
        case Op::kBeginArray:
            // Only the outermost array gives a column. Arrays nested in it just raise the count,
            // which holds back every column until the outermost one ends.
            if (nArrays++ == 0) {
                column.eKind = Column::kArray;
                columns.push_back(std::move(column));
            }
            continue;
        case Op::kEndArray:
            --nArrays;
            continue;
        case Op::kUnsigned:
        case Op::kSigned:
            column.eKind = step.op == Op::kSigned ? Column::kSigned : Column::kUnsigned;
            // A 3-bit bitfield reports 3, a plain 4-byte integer 32.
            column.uBits = step.uBits != 0 ? step.uBits : step.uWidth * 8u;
            break;
        case Op::kBool:
            column.eKind = Column::kBool;
            break;
        case Op::kEnum:
            column.eKind = Column::kEnum;
            break;
        case Op::kPointer:
            column.eKind = Column::kPointer;
            break;
        case Op::kFloat:
            column.eKind = Column::kFloat;
            break;
        case Op::kString:
            column.eKind = Column::kString;
            break;
        case Op::kBytes:
            column.eKind = Column::kBytes;
            break;
        }
        if (nArrays == 0) {
            columns.push_back(std::move(column));
        }
    }
    return columns;
}

// Compares a single element and ignores uCount, so Compare() does the stepping. Begin and end
// steps hold no value and come out equal.
int RecordPlan::CompareStep(const Step& step, const uint8_t* pA, const uint8_t* pB)
{
    int n = 0;
    switch (step.op) {
    case Op::kUnsigned:
    case Op::kSigned:
    case Op::kBool:
    case Op::kEnum:
    case Op::kPointer: {
        const unsigned __int128 uA = ReadInteger(step, pA);
        const unsigned __int128 uB = ReadInteger(step, pB);
        if (step.bSigned) {
            // ReadInteger has already extended the sign to 128 bits, so a signed byte 0xFF is -1
            // here and sorts before 1, while an unsigned one is 255 and sorts after it.
            n = static_cast<__int128>(uA) < static_cast<__int128>(uB) ? -1 : uA != uB;
        } else {
            n = uA < uB ? -1 : uA != uB;
        }
        break;
    }
    case Op::kFloat: {
        double dA, dB;
        if (step.uWidth == 4) {
            float fA, fB;
            std::memcpy(&fA, pA + step.uOffset, sizeof(fA));
            std::memcpy(&fB, pB + step.uOffset, sizeof(fB));
            dA = fA;
            dB = fB;
        } else {
            std::memcpy(&dA, pA + step.uOffset, sizeof(dA));
            std::memcpy(&dB, pB + step.uOffset, sizeof(dB));
        }
        // A NaN is neither less nor greater, so it ties with any number and later fields decide.
        n = dA < dB ? -1 : dB < dA ? 1 : 0;
        break;
    }
    case Op::kString:
        // Bytes after a shared NUL don't count, and uSize bounds a string that has none.
        n = strncmp(reinterpret_cast<const char*>(pA + step.uOffset),
                    reinterpret_cast<const char*>(pB + step.uOffset), step.uSize);
        break;
    case Op::kBytes:
        n = std::memcmp(pA + step.uOffset, pB + step.uOffset, step.uSize);
        break;
    default:
        break;
    }
    return n;
}

// No sizes are passed, so both values must hold all TypeSize() bytes.
int RecordPlan::Compare(const uint8_t* pA, const uint8_t* pB) const
{
    for (const Step& first : m_steps) {
        // memcmp() orders bytes as unsigned, which matches element order only for adjacent
        // one-byte unsigned integers.
        if (first.uCount != 1 && first.op == Op::kUnsigned && first.uWidth == 1 &&
            first.uBits == 0 && first.uStride == 1) {
            const int n = std::memcmp(pA + first.uOffset, pB + first.uOffset, first.uCount);
            if (n != 0) {
                return n < 0 ? -1 : 1;  // as the bytes one by one would
            }
            continue;
        }
        Step step = first;
        for (uint32_t i = 0; i < first.uCount; ++i) {
            if (const int n = CompareStep(step, pA, pB)) {
                return n;
            }
            // Both offsets move together: with a stride of 4, element 2 lies 8 bytes and 64 bits
            // on. Whole bytes leave uBitOffset % 8, the shift ReadInteger uses, unchanged.
            step.uOffset += first.uStride;
            step.uBitOffset += first.uStride * 8;
        }
    }
    return 0;
}

// The result is an index into m_steps, not a position among the members. Nested members aren't
// searched, and the first of equal names wins.
int RecordPlan::FindMember(std::string_view strName) const
{
    for (int nStep : m_topLevel) {
        if (m_keys[m_steps[nStep].uKey].strName == strName) {
            return nStep;
        }
    }
    return -1;
}

bool RecordPlan::ReadUnsigned(int nMember, const uint8_t* pData, std::size_t nSize,
                              uint64_t& ull) const
{
    // Lets FindMember()'s -1 be passed straight in.
    if (nMember < 0 || static_cast<std::size_t>(nMember) >= m_steps.size()) {
        return false;
    }
    const Step& step = m_steps[nMember];
    const bool bInteger = step.op == Op::kUnsigned || step.op == Op::kSigned ||
                          step.op == Op::kEnum || step.op == Op::kBool || step.op == Op::kPointer;
    if (!bInteger || !Present(step, nSize)) {
        return false;
    }
    // A negative value arrives sign-extended to 64 bits, and an integer wider than 8 bytes keeps
    // only its low 64 bits.
    ull = static_cast<uint64_t>(ReadInteger(step, pData));
    return true;
}

uint32_t RecordPlan::UnsignedBits(int nMember) const
{
    if (nMember < 0 || static_cast<std::size_t>(nMember) >= m_steps.size()) {
        return 0;
    }
    const Step& step = m_steps[nMember];
    return step.op == Op::kUnsigned && step.uBits == 0 ? step.uWidth * 8u : 0;
}

bool RecordPlan::ReadString(int nMember, const uint8_t* pData, std::size_t nSize,
                            std::string_view& str) const
{
    if (nMember < 0 || static_cast<std::size_t>(nMember) >= m_steps.size()) {
        return false;
    }
    const Step& step = m_steps[nMember];
    // The whole field must be in the record. Walk() and Read() also take a shortened string whose
    // NUL was sent.
    if (step.op != Op::kString || !Present(step, nSize)) {
        return false;
    }
    const char* p = reinterpret_cast<const char*>(pData + step.uOffset);
    // The view points into pData and lasts only as long as the record's bytes. A char[4] filled
    // without a NUL gives length 4.
    str = std::string_view(p, strnlen(p, step.uSize));
    return true;
}

bool RecordPlan::ReadEnumName(int nMember, const uint8_t* pData, std::size_t nSize,
                              std::string_view& str) const
{
    uint64_t ull = 0;
    // ReadUnsigned() must run first, as it checks the index before m_steps is used.
    if (!ReadUnsigned(nMember, pData, nSize, ull) || m_steps[nMember].op != Op::kEnum) {
        return false;
    }
    const Step& step = m_steps[nMember];
    for (uint32_t i = 0; i < step.uEnumCount; ++i) {
        // The first enumerator with the value wins, as in Value(). The view refers to the plan's
        // own string, so it must not outlive the plan.
        if (m_enumerators[step.uEnum + i].ullValue == ull) {
            str = m_enumerators[step.uEnum + i].strName;
            return true;
        }
    }
    return false;
}

}  // namespace movra_cli
