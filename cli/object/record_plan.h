// Records decoded through a struct or union type of an object's BTF.  The
// type is compiled once into a flat plan of fields; each record is then
// decoded by walking the plan, into a reused OutBuffer, without touching the
// BTF again and without allocating.  No kernel, no I/O.
#ifndef MOVRA_CLI_RECORD_PLAN_H
#define MOVRA_CLI_RECORD_PLAN_H

#include "object/record_types.h"
#include "output/out_buffer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct btf;

namespace movra_cli {

// Why a type cannot be decoded, as data; FormatPlanError words it.
struct PlanError {
    enum Kind {
        kNone,
        kNoBtf,
        kBigEndian,
        kNotRecord,        // the type id is not a struct or union
        kTooDeep,          // nested structs, unions and arrays
        kTooManyFields,
        kBrokenChain,      // a type id that leads nowhere
        kUnaligned,        // a member off a byte boundary, not a bitfield
        kBadBitfield,      // of an unsupported type or width
        kIntWidth,
        kEnumSize,
        kUnsizedArray,
        kArrayTooLarge,
        kNoSize,
    };
    Kind eKind = kNone;
    uint32_t uTypeId = 0;     // what was asked for
    std::string strType;      // the record type's name, once known
    std::string strMember;    // the innermost named member at fault; "" for the type itself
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

    uint32_t TypeSize() const { return m_uSize; }
    const std::string& TypeName() const { return m_strName; }
    // What the records are decoded without, in BTF order.
    const std::vector<DroppedMember>& Dropped() const { return m_dropped; }
    // Fewer bytes than the type: the fields that lie wholly inside are
    // decoded and the rest left out.
    bool IsTruncated(std::size_t nSize) const { return nSize < m_uSize; }

    // {"a":1,"b":{"c":"x"},...}; bytes past the type's size are ignored.
    void AppendJson(const uint8_t* pData, std::size_t nSize, OutBuffer& out) const;
    // a=1 b={c="x"} ...; strings are quoted and escaped as in JSON.
    void AppendText(const uint8_t* pData, std::size_t nSize, OutBuffer& out) const;

    // A top-level member, for callers that format a known type their own
    // way; -1 when there is none.  The readers return false when the member
    // is not of that kind or not inside the record.
    int FindMember(std::string_view strName) const;
    bool ReadUnsigned(int nMember, const uint8_t* pData, std::size_t nSize, uint64_t& ull) const;
    bool ReadString(int nMember, const uint8_t* pData, std::size_t nSize, std::string_view& str) const;
    // The enumerator's name, or false when the value has none.
    bool ReadEnumName(int nMember, const uint8_t* pData, std::size_t nSize, std::string_view& str) const;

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
        uint8_t uWidth = 0;      // bytes of the integer, float or pointer
        uint8_t uBits = 0;       // a bitfield's width; 0 when not one
        uint32_t uBitOffset = 0; // from the record's start, for bitfields
        uint32_t uOffset = 0;    // from the record's start
        uint32_t uSize = 0;      // bytes the field spans
        uint32_t uKey = kNoKey;  // into m_keys; none for array elements
        uint32_t uEnum = 0;      // first enumerator in m_enumerators
        uint32_t uEnumCount = 0;
        uint32_t uEnd = 0;       // for a begin step: the index of its end
    };
    struct Enumerator {
        uint64_t ullValue;
        std::string strName;
    };
    struct Key {
        std::string strName;
        std::string strJson;  // "\"name\":"
        std::string strText;  // "name="
    };
    static constexpr uint32_t kNoKey = UINT32_MAX;
    static constexpr int kMaxDepth = 32;  // nested structs, unions and arrays

    bool Add(const btf* pBtf, uint32_t uTypeId, uint32_t uBitOffset, uint32_t uBits,
             uint32_t uKey, int nDepth, PlanError& why);
    bool AddMembers(const btf* pBtf, uint32_t uTypeId, uint32_t uBitOffset, int nDepth,
                    PlanError& why);
    uint32_t AddKey(std::string_view strName);
    bool Present(const Step& step, std::size_t nSize) const;
    bool ReadInteger(const Step& step, const uint8_t* pData, unsigned __int128& u) const;
    void AppendValue(const Step& step, const uint8_t* pData, bool bJson, OutBuffer& out) const;
    void Append(const uint8_t* pData, std::size_t nSize, bool bJson, OutBuffer& out) const;

    std::vector<Step> m_steps;
    std::vector<Key> m_keys;
    std::vector<Enumerator> m_enumerators;
    std::vector<int> m_topLevel;  // step index of each top-level member
    std::vector<DroppedMember> m_dropped;
    std::string m_strName;
    uint32_t m_uSize = 0;
    int m_nOpen = 0;  // while compiling: objects and arrays begun, not ended
};

}  // namespace movra_cli

#endif
