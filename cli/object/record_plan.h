// Records decoded through a struct or union type of an object's BTF.  The
// type is compiled once into a flat plan of fields; each record is then
// decoded by walking the plan into an encoder, without touching the BTF
// again and without allocating.  An array of scalars is one step of the
// plan however long it is.  A caller that needs a few fields of each record
// reads them straight (CompileRead, Read) and never walks it.  No kernel,
// no I/O.
#ifndef MOVRA_CLI_RECORD_PLAN_H
#define MOVRA_CLI_RECORD_PLAN_H

#include "object/record_types.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

struct btf;
struct btf_type;

namespace movra_cli {

// Why a type cannot be decoded, as data; FormatPlanError words it.
struct PlanError {
    enum Kind {
        kNone,
        kNoBtf,
        kBigEndian,
        kNotRecord,  // the type id is not a struct or union
        kTooDeep,    // nested structs, unions and arrays
        kTooManyFields,
        kBrokenChain,  // a type id that leads nowhere
        kUnaligned,    // a member off a byte boundary, not a bitfield
        kBadBitfield,  // of an unsupported type or width
        kIntWidth,
        kEnumSize,
        kUnsizedArray,
        kArrayTooLarge,
        kNoSize,
    };
    Kind eKind = kNone;
    uint32_t uTypeId = 0;   // what was asked for
    std::string strType;    // the record type's name, once known
    std::string strMember;  // the innermost named member at fault; "" for the type itself
};

// "TYPE: member NAME: what is wrong".
std::string FormatPlanError(const PlanError& why);

// A member of the type that records are decoded without: one with no name
// (not an anonymous struct or union, whose members count as the type's
// own), or one that does not fit inside the struct or union that holds it.
struct DroppedMember {
    enum Kind { kUnnamed, kPastEnd };
    Kind eKind = kUnnamed;
    std::string strName;      // "" when unnamed
    uint32_t uBitOffset = 0;  // from the record's start
    uint64_t ullBits = 0;     // its size; 0 when unknown
    uint64_t ullEndBit = 0;   // where the struct or union holding it ends
};

// "TYPE: MEMBER ... is not decoded (why)".
std::string FormatDroppedMember(const std::string& strType, const DroppedMember& member);

class RecordPlan {
public:
    // False, with why, when the type is not a struct or union or holds
    // something that cannot be decoded.
    bool Compile(const btf* pBtf, uint32_t uTypeId, PlanError& why);
    // Any type with a size, for a map's key or value: a struct or union as
    // Compile() takes it, anything else as one value (an integer a number,
    // char[N] a string, an array an array).
    bool CompileValue(const btf* pBtf, uint32_t uTypeId, PlanError& why);

    uint32_t TypeSize() const { return m_uSize; }
    const std::string& TypeName() const { return m_strName; }
    // What the records are decoded without, in BTF order.
    const std::vector<DroppedMember>& Dropped() const { return m_dropped; }
    // Fewer bytes than the type: the fields that lie wholly inside are
    // decoded and the rest left out.
    bool IsTruncated(std::size_t nSize) const { return nSize < m_uSize; }

    // The record as one object, into any encoder (JsonEncoder, TextEncoder…);
    // members a short record lacks are left out (the encoder's Skip), and
    // bytes past the type's size are ignored.
    template <class Enc>
    void Walk(const uint8_t* pData, std::size_t nSize, Enc& enc) const;
    // The columns a flat table of these records has, in Walk's order:
    // nested members named with dots (point.x), an array one column.
    std::vector<std::string> ColumnNames() const;
    // The same columns with what each holds, for callers that pick members
    // out of a walk by their column.
    struct Column {
        enum Kind { kUnsigned, kSigned, kBool, kEnum, kPointer, kFloat, kString, kBytes, kArray };
        std::string strName;
        Kind eKind = kUnsigned;
        uint32_t uBits = 0;  // an integer's width; 0 for the other kinds
    };
    std::vector<Column> Columns() const;

    // Where one column lies, compiled once, for reading it from each record
    // without walking the rest.
    struct ColumnRead {
        uint32_t uStep = 0;
        uint32_t uGuard = 0;  // a record shorter than this lacks the object holding the column
    };
    // False for an array's column or one past the last.
    bool CompileRead(uint32_t uColumn, ColumnRead& read) const;
    // The column's value into the encoder exactly as Walk hands it over, or
    // Skip(1) when the record lacks it.
    template <class Enc>
    void Read(const ColumnRead& read, const uint8_t* pData, std::size_t nSize, Enc& enc) const
    {
        const Step& step = m_steps[read.uStep];
        if (nSize < read.uGuard || (!Present(step, nSize) && !WholeStringCut(step, pData, nSize))) {
            enc.Skip(1);
            return;
        }
        Value(step, pData, enc);
    }

    // Orders two values of the type by their fields in turn: integers,
    // enums, pointers and floats by number, strings and bytes by their
    // bytes.  Negative, zero or positive, as memcmp().
    int Compare(const uint8_t* pA, const uint8_t* pB) const;

    // A top-level member, for callers that format a known type their own
    // way; -1 when there is none.  The readers return false when the member
    // is not of that kind or not inside the record.
    int FindMember(std::string_view strName) const;
    bool ReadUnsigned(int nMember, const uint8_t* pData, std::size_t nSize, uint64_t& ull) const;
    // The width in bits of an unsigned integer member, not a bitfield; 0
    // for any other.
    uint32_t UnsignedBits(int nMember) const;
    bool ReadString(int nMember, const uint8_t* pData, std::size_t nSize,
                    std::string_view& str) const;
    // The enumerator's name, or false when the value has none.
    bool ReadEnumName(int nMember, const uint8_t* pData, std::size_t nSize,
                      std::string_view& str) const;

private:
    enum class Op : uint8_t {
        kUnsigned,
        kSigned,
        kBool,
        kEnum,
        kPointer,
        kFloat,
        kString,
        kBytes,
        kBeginObject,
        kEndObject,
        kBeginArray,
        kEndArray,
    };
    struct Step {
        Op op;
        bool bSigned = false;
        uint8_t uWidth = 0;       // bytes of the integer, float or pointer
        uint8_t uBits = 0;        // a bitfield's width; 0 when not one
        uint32_t uBitOffset = 0;  // from the record's start, for bitfields
        uint32_t uOffset = 0;     // from the record's start
        uint32_t uSize = 0;       // bytes the field spans
        uint32_t uKey = kNoKey;   // into m_keys; none for array elements
        uint32_t uEnum = 0;       // first enumerator in m_enumerators
        uint32_t uEnumCount = 0;
        uint32_t uEnd = 0;      // for a begin step: the index of its end
        uint32_t uColumns = 0;  // of a flat table; 0 inside arrays
        // An array's scalar elements: this step is the first of uCount,
        // each uStride bytes after the one before.
        uint32_t uCount = 1;
        uint32_t uStride = 0;
    };
    struct Enumerator {
        uint64_t ullValue;
        std::string strName;
    };
    struct Key {
        std::string strName;
        bool bPlain = false;  // letters, digits and '_' only: no format escapes it
    };
    static constexpr uint32_t kNoKey = UINT32_MAX;
    static constexpr int kMaxDepth = 32;  // nested structs, unions and arrays

    bool CompileAny(const btf* pBtf, uint32_t uTypeId, bool bRecordOnly, PlanError& why);
    bool Add(const btf* pBtf, uint32_t uTypeId, uint32_t uBitOffset, uint32_t uBits, uint32_t uKey,
             int nDepth, PlanError& why);
    bool AddMembers(const btf* pBtf, uint32_t uTypeId, uint32_t uBitOffset, int nDepth,
                    PlanError& why);
    // Add's parts: where a scalar lies, an integer's and an enum's step, an
    // array's and a struct's steps, and the begin and end steps around them.
    static void Place(Step& step, uint32_t uWidth, uint32_t uBitOffset, uint32_t uBits);
    static bool IntStep(const btf_type* t, uint32_t uBitOffset, uint32_t uBits, Step& step,
                        PlanError& why);
    bool EnumStep(const btf* pBtf, const btf_type* t, Step& step, PlanError& why);
    bool AddArray(const btf* pBtf, const btf_type* t, uint32_t uBitOffset, int nDepth, Step& step,
                  PlanError& why);
    bool AddObject(const btf* pBtf, uint32_t uId, uint32_t uSize, uint32_t uBitOffset, int nDepth,
                   Step& step, PlanError& why);
    std::size_t Open(const Step& step);
    void Close(std::size_t nBegin, Op eEnd);
    uint32_t AddKey(std::string_view strName);
    void CountColumns();
    static bool Present(const Step& step, std::size_t nSize)
    {
        return step.uOffset <= nSize && step.uSize <= nSize - step.uOffset;
    }
    // A string the record cuts short, as programs that send only the bytes
    // in use write one: whole when its NUL is among the bytes sent.
    static bool WholeStringCut(const Step& step, const uint8_t* pData, std::size_t nSize)
    {
        return step.op == Op::kString && step.uOffset < nSize &&
               std::memchr(pData + step.uOffset, 0, nSize - step.uOffset) != nullptr;
    }
    static unsigned __int128 ReadInteger(const Step& step, const uint8_t* pData);
    template <class Enc>
    void Value(const Step& step, const uint8_t* pData, Enc& enc) const;
    // The elements of a repeated step that the record holds; the rest are
    // left out, as any member a short record lacks.
    template <class Enc>
    void Elements(const Step& first, const uint8_t* pData, std::size_t nSize, Enc& enc) const;
    static int CompareStep(const Step& step, const uint8_t* pA, const uint8_t* pB);

    std::vector<Step> m_steps;
    std::vector<Key> m_keys;
    std::vector<Enumerator> m_enumerators;
    std::vector<int> m_topLevel;      // step index of each top-level member
    std::vector<ColumnRead> m_cells;  // per column of Columns()
    std::vector<DroppedMember> m_dropped;
    std::string m_strName;
    uint32_t m_uSize = 0;
    int m_nOpen = 0;  // while compiling: objects and arrays begun, not ended
};

inline unsigned __int128 RecordPlan::ReadInteger(const Step& step, const uint8_t* pData)
{
    unsigned __int128 u = 0;
    if (step.uBits == 0) {
        std::memcpy(&u, pData + step.uOffset, step.uWidth);  // little-endian host
        if (step.bSigned && step.uWidth < 16 &&
            (pData[step.uOffset + step.uWidth - 1] & 0x80) != 0) {
            u |= ~static_cast<unsigned __int128>(0) << (step.uWidth * 8);
        }
        return u;
    }
    unsigned __int128 uWord = 0;
    std::memcpy(&uWord, pData + step.uOffset, step.uSize);
    const unsigned __int128 uMask = (static_cast<unsigned __int128>(1) << step.uBits) - 1;
    u = (uWord >> (step.uBitOffset % 8)) & uMask;
    if (step.bSigned && ((u >> (step.uBits - 1)) & 1) != 0) {
        u |= ~uMask;
    }
    return u;
}

template <class Enc>
void RecordPlan::Value(const Step& step, const uint8_t* pData, Enc& enc) const
{
    switch (step.op) {
    case Op::kUnsigned:
        if (step.uWidth <= 8) {
            enc.Unsigned(static_cast<uint64_t>(ReadInteger(step, pData)));
        } else {
            enc.Unsigned(ReadInteger(step, pData));
        }
        break;
    case Op::kSigned:
        if (step.uWidth <= 8) {
            enc.Signed(static_cast<int64_t>(ReadInteger(step, pData)));
        } else {
            enc.Signed(static_cast<__int128>(ReadInteger(step, pData)));
        }
        break;
    case Op::kBool:
        enc.Bool(ReadInteger(step, pData) != 0);
        break;
    case Op::kEnum: {
        const uint64_t ull = static_cast<uint64_t>(ReadInteger(step, pData));
        for (uint32_t i = 0; i < step.uEnumCount; ++i) {
            const Enumerator& e = m_enumerators[step.uEnum + i];
            if (e.ullValue == ull) {
                enc.Symbol(e.strName);
                return;
            }
        }
        if (step.bSigned) {
            enc.Signed(static_cast<int64_t>(ull));
        } else {
            enc.Unsigned(ull);
        }
        break;
    }
    case Op::kPointer:
        enc.Pointer(static_cast<uint64_t>(ReadInteger(step, pData)));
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
        enc.Float(d, step.uWidth == 4);
        break;
    }
    case Op::kString: {
        const char* p = reinterpret_cast<const char*>(pData + step.uOffset);
        enc.String(std::string_view(p, strnlen(p, step.uSize)));
        break;
    }
    case Op::kBytes:
        enc.Bytes(pData + step.uOffset, step.uSize);
        break;
    default:
        break;
    }
}

template <class Enc>
void RecordPlan::Walk(const uint8_t* pData, std::size_t nSize, Enc& enc) const
{
    const std::size_t nSteps = m_steps.size();
    for (std::size_t i = 0; i < nSteps; ++i) {
        const Step& step = m_steps[i];
        switch (step.op) {
        case Op::kEndObject:
            enc.EndObject();
            continue;
        case Op::kEndArray:
            enc.EndArray();
            continue;
        case Op::kBeginObject:
        case Op::kBeginArray:
            if (i != 0 && step.uSize != 0 && step.uOffset >= nSize) {
                enc.Skip(step.uColumns);  // nothing of it is there
                i = step.uEnd;
                continue;
            }
            if (step.uKey != kNoKey) {
                enc.Key(m_keys[step.uKey].strName, m_keys[step.uKey].bPlain);
            }
            if (step.op == Op::kBeginObject) {
                enc.BeginObject();
            } else {
                enc.BeginArray();
            }
            continue;
        default:
            break;
        }
        if (step.uCount != 1) {
            Elements(step, pData, nSize, enc);
            continue;
        }
        if (!Present(step, nSize) && !WholeStringCut(step, pData, nSize)) {
            enc.Skip(step.uColumns);
            continue;
        }
        if (step.uKey != kNoKey) {
            enc.Key(m_keys[step.uKey].strName, m_keys[step.uKey].bPlain);
        }
        Value(step, pData, enc);
    }
}

template <class Enc>
void RecordPlan::Elements(const Step& first, const uint8_t* pData, std::size_t nSize,
                          Enc& enc) const
{
    // Elements have no columns of their own, so those a short record lacks
    // are skipped by nothing at all.
    if (first.uOffset >= nSize || first.uSize > nSize - first.uOffset) {
        return;
    }
    const uint32_t uHeld = std::min<std::size_t>(
        first.uCount, (nSize - first.uOffset - first.uSize) / first.uStride + 1);
    if (first.op == Op::kUnsigned && first.uWidth == 1 && first.uBits == 0) {
        const uint8_t* p = pData + first.uOffset;  // bytes: the common case, a pad or a buffer
        for (uint32_t i = 0; i < uHeld; ++i, p += first.uStride) {
            enc.Unsigned(static_cast<uint64_t>(*p));
        }
        return;
    }
    Step step = first;
    for (uint32_t i = 0; i < uHeld; ++i) {
        Value(step, pData, enc);
        step.uOffset += first.uStride;
        step.uBitOffset += first.uStride * 8;
    }
}

}  // namespace movra_cli

#endif
