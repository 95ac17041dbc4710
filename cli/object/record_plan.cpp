/*
 * Compiles a BTF type into a flat list of steps for decoding its bytes. CompileAny checks the type
 * and calls Add, which recurses through AddObject, AddMembers and AddArray; Open and Close put a
 * begin and an end step around an object or array. CountColumns then goes over the finished list
 * to assign columns. A member that is nameless or runs past its type is noted in m_dropped and the
 * rest goes on, while any other problem fills a PlanError and empties the plan.
 */
#include "object/record_plan.h"

#include "btf_walk.h"

#include <bpf/btf.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace movra_cli {
namespace {

// Bounds what arrays of structs can multiply to: 1000 elements with 100 members each would need
// over 100000 steps. Add tests it on entry, and end steps are added without a test, so the list
// can finish slightly above it.
constexpr std::size_t kMaxSteps = 1 << 16;

}  // namespace

// Names are stored in order without looking for duplicates, and the index is what a step keeps. A
// plain name has only ASCII letters, digits and underscores, so it needs no escaping in JSON.
uint32_t RecordPlan::AddKey(std::string_view strName)
{
    Key key;
    key.strName = strName;
    key.bPlain = !strName.empty() && std::all_of(strName.begin(), strName.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
    m_keys.push_back(std::move(key));
    return static_cast<uint32_t>(m_keys.size() - 1);
}

std::string FormatPlanError(const PlanError& why)
{
    // Indexed by PlanError's eKind, so the order here must follow that enum.
    static const char* const kWords[] = {
        "",
        "no BTF",
        "the BTF is big-endian; records are decoded as little-endian only",
        "is not a struct or union",
        "nested too deeply",
        "too many fields to decode one by one",
        "broken type chain",
        "not on a byte boundary",
        "a bitfield of an unsupported type or width",
        "an integer of an unsupported width",
        "an enum of an unsupported size",
        "an array of an unsized type",
        "an array too large",
        "a member of a type without a size",
    };
    // This failure comes before CompileAny has a name for the type, so the id stands in for it.
    if (why.eKind == PlanError::kNotRecord) {
        return "type " + std::to_string(why.uTypeId) + " " + kWords[why.eKind];
    }
    std::string str = why.strType.empty() ? "" : why.strType + ": ";
    if (!why.strMember.empty()) {
        str += "member " + why.strMember + ": ";
    }
    return str + kWords[why.eKind];
}

namespace {

// "byte 4" on a byte boundary, "bit 35" off it.
std::string Position(uint64_t ullBit)
{
    return ullBit % 8 == 0 ? "byte " + std::to_string(ullBit / 8) : "bit " + std::to_string(ullBit);
}

std::string Size(uint64_t ullBits)
{
    if (ullBits % 8 == 0) {
        return std::to_string(ullBits / 8) + (ullBits == 8 ? " byte" : " bytes");
    }
    return std::to_string(ullBits) + (ullBits == 1 ? " bit" : " bits");
}

}  // namespace

// For a 4-byte member x at byte 6 of an 8-byte type t: "t: member x (4 bytes at byte 6) is not
// decoded: it does not fit in its type, which ends at byte 8".
std::string FormatDroppedMember(const std::string& strType, const DroppedMember& member)
{
    std::string str = strType + ": ";
    str += member.strName.empty() ? std::string("an unnamed member") : "member " + member.strName;
    str += " (";
    // Zero means that the size is zero or could not be resolved, so none is printed.
    if (member.ullBits != 0) {
        str += Size(member.ullBits) + " ";
    }
    str += "at " + Position(member.uBitOffset) + ") is not decoded: ";
    if (member.eKind == DroppedMember::kUnnamed) {
        return str + "it has no name to show it by";
    }
    return str + "it does not fit in its type, which ends at " + Position(member.ullEndBit);
}

bool RecordPlan::Compile(const btf* pBtf, uint32_t uTypeId, PlanError& why)
{
    return CompileAny(pBtf, uTypeId, true, why);
}

// Unlike Compile, this also takes a type that is no struct or union, such as a bare integer.
bool RecordPlan::CompileValue(const btf* pBtf, uint32_t uTypeId, PlanError& why)
{
    return CompileAny(pBtf, uTypeId, false, why);
}

bool RecordPlan::CompileAny(const btf* pBtf, uint32_t uTypeId, bool bRecordOnly, PlanError& why)
{
    *this = RecordPlan();
    why = PlanError();
    why.uTypeId = uTypeId;
    if (pBtf == nullptr) {
        why.eKind = PlanError::kNoBtf;
        return false;
    }
    if (btf__endianness(pBtf) != BTF_LITTLE_ENDIAN) {
        why.eKind = PlanError::kBigEndian;
        return false;
    }
    uint32_t uId = uTypeId;
    const btf_type* t = ResolveBtfType(pBtf, uId);
    const bool bRecord = t != nullptr && (btf_is_struct(t) || btf_is_union(t));
    if (t == nullptr || (bRecordOnly && !bRecord)) {
        why.eKind = PlanError::kNotRecord;
        return false;
    }
    const long long llSize = btf__resolve_size(pBtf, uId);
    if (llSize <= 0 || llSize > UINT32_MAX) {
        why.eKind = PlanError::kNoSize;
        return false;
    }
    const char* pszName = btf__name_by_offset(pBtf, t->name_off);
    m_strName = bRecord ? RecordTypeLabel(pBtf, t) : pszName != nullptr ? pszName : "";
    m_uSize = static_cast<uint32_t>(llSize);
    if (!Add(pBtf, uId, 0, 0, kNoKey, 0, why)) {
        // Copied before the plan is reset, which clears m_strName too.
        why.strType = m_strName;
        *this = RecordPlan();
        return false;
    }
    // Has to wait for the complete list, since it counts the steps between begin and end.
    CountColumns();
    return true;
}

// A cell is a scalar or a whole array outside any other array, and it adds one to each object open
// around it. For { int a; struct { int x, y; } p; int v[3]; } the cells are a, x, y and v: the
// outer object gets 4 columns, p gets 2 and v gets 1.
void RecordPlan::CountColumns()
{
    std::vector<std::size_t> open;  // objects outside arrays, each counting its leaves
    int nArrays = 0;
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        Step& step = m_steps[i];
        const bool bCell = nArrays == 0 && step.op != Op::kBeginObject &&
                           step.op != Op::kEndObject && step.op != Op::kEndArray;
        if (step.op == Op::kBeginObject && nArrays == 0) {
            open.push_back(i);
        } else if (step.op == Op::kEndObject && nArrays == 0) {
            open.pop_back();
        }
        if (bCell) {
            step.uColumns = 1;
            ColumnRead cell;
            cell.uStep = static_cast<uint32_t>(i);
            for (std::size_t j : open) {
                ++m_steps[j].uColumns;
                // Walk leaves out a nested object that starts past the record's end.
                if (j != 0 && m_steps[j].uSize != 0) {
                    // The guard is a least record length: an object at offset 16 needs 17 bytes
                    // before any of it is there. With several objects around the cell the largest
                    // such length counts.
                    cell.uGuard = std::max(cell.uGuard, m_steps[j].uOffset + 1);
                }
            }
            m_cells.push_back(cell);
        }
        // Raised only after bCell is worked out, so the array's own step is a cell and its
        // elements are not.
        if (step.op == Op::kBeginArray) {
            ++nArrays;
        } else if (step.op == Op::kEndArray) {
            --nArrays;
        }
    }
}

// uColumn counts cells in record order. False, with read untouched, when it is out of range or
// names an array, which has no single value to read.
bool RecordPlan::CompileRead(uint32_t uColumn, ColumnRead& read) const
{
    if (uColumn >= m_cells.size() || m_steps[m_cells[uColumn].uStep].op == Op::kBeginArray) {
        return false;
    }
    read = m_cells[uColumn];
    return true;
}

// uTypeId must be the struct or union itself, not a typedef or qualifier over it, because its
// members are read without resolving it again. uBitOffset is where it starts in the record.
bool RecordPlan::AddMembers(const btf* pBtf, uint32_t uTypeId, uint32_t uBitOffset, int nDepth,
                            PlanError& why)
{
    const btf_type* t = btf__type_by_id(pBtf, uTypeId);
    const btf_member* pMember = btf_members(t);
    // Widened before multiplying: a size of 512 MiB or more, in bits, does not fit in 32 bits.
    const uint64_t ullEndBit = uBitOffset + static_cast<uint64_t>(t->size) * 8;
    for (uint16_t i = 0; i < btf_vlen(t); ++i, ++pMember) {
        const uint32_t uBitPos = uBitOffset + btf_member_bit_offset(t, i);
        const uint32_t uBits = btf_member_bitfield_size(t, i);
        const char* pszName = btf__name_by_offset(pBtf, pMember->name_off);
        DroppedMember dropped;
        dropped.uBitOffset = uBitPos;
        dropped.ullEndBit = ullEndBit;
        dropped.ullBits = uBits;
        if (uBits == 0) {
            const long long llSize = btf__resolve_size(pBtf, pMember->type);
            // A flexible array such as data[] resolves to size 0, so it passes the end test below
            // even when it starts right at the end.
            dropped.ullBits = llSize > 0 ? static_cast<uint64_t>(llSize) * 8 : 0;
        }
        if (pszName == nullptr || *pszName == '\0') {
            // An anonymous struct or union lends its members to this one;
            // an unnamed bitfield is padding, left out like any nameless member.
            uint32_t uInner = pMember->type;
            const btf_type* pInner = ResolveBtfType(pBtf, uInner);
            if (uBits == 0 && pInner != nullptr &&
                (btf_is_struct(pInner) || btf_is_union(pInner))) {
                if (nDepth > kMaxDepth) {
                    why.eKind = PlanError::kTooDeep;
                    return false;
                }
                // No Open here: the inner members go into the object already open and appear
                // beside its own. Their offsets start from the anonymous member's position.
                if (!AddMembers(pBtf, uInner, uBitPos, nDepth + 1, why)) {
                    return false;
                }
            } else {
                m_dropped.push_back(dropped);
            }
            continue;
        }
        // In an 8-byte type, a 4-byte member at byte 6 ends at bit 48 + 32 = 80, past bit 64, and
        // is left out.
        if (uBitPos + dropped.ullBits > ullEndBit) {
            dropped.eKind = DroppedMember::kPastEnd;
            dropped.strName = pszName;
            m_dropped.push_back(std::move(dropped));
            continue;
        }
        if (!Add(pBtf, pMember->type, uBitPos, uBits, AddKey(pszName), nDepth + 1, why)) {
            // The deepest call sets the name first and the outer ones keep it, so a failure inside
            // pos.x reports x, not pos.
            if (why.strMember.empty()) {
                why.strMember = pszName;
            }
            return false;
        }
    }
    return true;
}

// Appends the steps for one type at one position. uBits is nonzero only for a bitfield, and uKey
// is kNoKey for an array element and for the outermost type, which have no name.
bool RecordPlan::Add(const btf* pBtf, uint32_t uTypeId, uint32_t uBitOffset, uint32_t uBits,
                     uint32_t uKey, int nDepth, PlanError& why)
{
    if (nDepth > kMaxDepth) {
        why.eKind = PlanError::kTooDeep;
        return false;
    }
    if (m_steps.size() >= kMaxSteps) {
        why.eKind = PlanError::kTooManyFields;
        return false;
    }
    uint32_t uId = uTypeId;
    const btf_type* t = ResolveBtfType(pBtf, uId);
    if (t == nullptr) {
        why.eKind = PlanError::kBrokenChain;
        return false;
    }
    Step step;
    step.uKey = uKey;
    // One open step means a direct member of the outermost object; the key test leaves out the
    // elements of an outermost array. The index recorded is the one this step gets when it is
    // pushed, so nothing may be pushed in between.
    if (m_nOpen == 1 && uKey != kNoKey) {
        m_topLevel.push_back(static_cast<int>(m_steps.size()));
    }
    if (uBits == 0 && uBitOffset % 8 != 0) {
        why.eKind = PlanError::kUnaligned;
        return false;
    }
    if (uBits != 0 && (uBits > 64 || !(btf_is_int(t) || btf_is_any_enum(t)))) {
        why.eKind = PlanError::kBadBitfield;
        return false;
    }

    if (btf_is_int(t)) {
        if (!IntStep(t, uBitOffset, uBits, step, why)) {
            return false;
        }
    } else if (btf_is_any_enum(t)) {
        if (!EnumStep(pBtf, t, step, why)) {
            return false;
        }
        Place(step, t->size, uBitOffset, uBits);
    } else if (btf_is_ptr(t)) {
        step.op = Op::kPointer;
        // libbpf gives 0 when it cannot tell the pointer size, and that is taken as 8.
        const std::size_t nPtr = btf__pointer_size(pBtf);
        Place(step, nPtr == 4 ? 4 : 8, uBitOffset, uBits);
    } else if (btf_is_float(t)) {
        // A float of another size, such as a 16-byte long double, is kept as raw bytes.
        step.op = (t->size == 4 || t->size == 8) ? Op::kFloat : Op::kBytes;
        Place(step, t->size, uBitOffset, uBits);
    } else if (btf_is_array(t)) {
        return AddArray(pBtf, t, uBitOffset, nDepth, step, why);
    } else if (btf_is_struct(t) || btf_is_union(t)) {
        return AddObject(pBtf, uId, t->size, uBitOffset, nDepth, step, why);
    } else {
        const long long llSize = btf__resolve_size(pBtf, uId);
        if (llSize <= 0 || llSize > UINT32_MAX) {
            why.eKind = PlanError::kNoSize;
            return false;
        }
        step.op = Op::kBytes;
        step.uOffset = uBitOffset / 8;
        step.uSize = static_cast<uint32_t>(llSize);
    }
    m_steps.push_back(step);
    return true;
}

// uOffset is the first byte touched and uSize the bytes the field spreads over. A 12-bit field at
// bit 38 starts 6 bits into byte 4 and takes (6 + 12 + 7) / 8 = 3 bytes; 64 bits starting at bit 7
// take 9, more than a 64-bit word.
void RecordPlan::Place(Step& step, uint32_t uWidth, uint32_t uBitOffset, uint32_t uBits)
{
    step.uWidth = static_cast<uint8_t>(uWidth);
    step.uOffset = uBitOffset / 8;
    if (uBits != 0) {
        step.uBits = static_cast<uint8_t>(uBits);
        step.uBitOffset = uBitOffset;
        step.uSize = (uBitOffset % 8 + uBits + 7) / 8;
    } else {
        step.uSize = uWidth;
    }
}

bool RecordPlan::IntStep(const btf_type* t, uint32_t uBitOffset, uint32_t uBits, Step& step,
                         PlanError& why)
{
    const uint8_t uEncoding = btf_int_encoding(t);
    const uint32_t uIntBits = btf_int_bits(t);
    // Here the integer type itself carries the field's width and shift: a 4-byte type of 5 bits at
    // offset 3, on a member at bit 32, becomes 5 bits at bit 35.
    if (uBits == 0 && (btf_int_offset(t) != 0 || uIntBits != t->size * 8)) {
        uBitOffset += btf_int_offset(t);  // the older bitfield encoding
        uBits = uIntBits;
        if (uBits == 0 || uBits > 64) {
            why.eKind = PlanError::kIntWidth;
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
    Place(step, t->size, uBitOffset, uBits);
    return true;
}

bool RecordPlan::EnumStep(const btf* pBtf, const btf_type* t, Step& step, PlanError& why)
{
    step.op = Op::kEnum;
    step.bSigned = btf_kflag(t);
    // The step refers to its names as a range in the shared list, so the start must be taken
    // before they are appended.
    step.uEnum = static_cast<uint32_t>(m_enumerators.size());
    step.uEnumCount = btf_vlen(t);
    for (movra::BtfEnumerator& e : movra::BtfEnumerators(pBtf, t)) {
        m_enumerators.push_back(Enumerator{e.ullValue, std::move(e.strName)});
    }
    if (t->size != 1 && t->size != 2 && t->size != 4 && t->size != 8) {
        why.eKind = PlanError::kEnumSize;
        return false;
    }
    return true;
}

// char[N] is one string step; any other array a begin step, one step (or
// more) per element, and an end step.
bool RecordPlan::AddArray(const btf* pBtf, const btf_type* t, uint32_t uBitOffset, int nDepth,
                          Step& step, PlanError& why)
{
    const struct btf_array* pArray = btf_array(t);
    uint32_t uElem = pArray->type;
    const btf_type* pElem = ResolveBtfType(pBtf, uElem);
    const long long llElemSize = btf__resolve_size(pBtf, uElem);
    if (pElem == nullptr || llElemSize < 0) {
        why.eKind = PlanError::kUnsizedArray;
        return false;
    }
    // Multiplied in 64 bits so that the limit test sees the real product and not a wrapped one.
    const uint64_t ullBytes = static_cast<uint64_t>(llElemSize) * pArray->nelems;
    if (ullBytes > UINT32_MAX) {
        why.eKind = PlanError::kArrayTooLarge;
        return false;
    }
    step.uOffset = uBitOffset / 8;
    step.uSize = static_cast<uint32_t>(ullBytes);
    if (movra::IsCharType(pBtf, pElem)) {  // char[N] reads as text; u8 arrays do not
        step.op = Op::kString;
        m_steps.push_back(step);
        return true;
    }
    step.op = Op::kBeginArray;
    const std::size_t nBegin = Open(step);
    const bool bScalar =
        btf_is_int(pElem) || btf_is_any_enum(pElem) || btf_is_ptr(pElem) || btf_is_float(pElem);
    if (bScalar && pArray->nelems > 1 && llElemSize > 0) {
        // One step stands for every element: a 4 KiB buffer costs the plan
        // no more than a number does.
        if (!Add(pBtf, uElem, uBitOffset, 0, kNoKey, nDepth + 1, why)) {
            return false;
        }
        // A scalar adds exactly one step, so the last one is the element's. A u32[1024] costs
        // three steps: begin, one with count 1024 and stride 4, and end.
        m_steps.back().uCount = pArray->nelems;
        m_steps.back().uStride = static_cast<uint32_t>(llElemSize);
        Close(nBegin, Op::kEndArray);
        return true;
    }
    // Other elements are written out one by one: three structs of two numbers take 3 * 4 steps,
    // plus begin and end. An array of no elements leaves just those two.
    for (uint32_t i = 0; i < pArray->nelems; ++i) {
        const uint64_t ullBit = uBitOffset + static_cast<uint64_t>(i) * llElemSize * 8;
        if (!Add(pBtf, uElem, static_cast<uint32_t>(ullBit), 0, kNoKey, nDepth + 1, why)) {
            return false;
        }
    }
    Close(nBegin, Op::kEndArray);
    return true;
}

bool RecordPlan::AddObject(const btf* pBtf, uint32_t uId, uint32_t uSize, uint32_t uBitOffset,
                           int nDepth, Step& step, PlanError& why)
{
    step.op = Op::kBeginObject;
    step.uOffset = uBitOffset / 8;
    step.uSize = uSize;
    const std::size_t nBegin = Open(step);
    if (!AddMembers(pBtf, uId, uBitOffset, nDepth, why)) {
        // The object is left open, with m_nOpen still raised; CompileAny discards the whole plan
        // on failure, so nothing needs undoing here.
        return false;
    }
    Close(nBegin, Op::kEndObject);
    return true;
}

// Returns an index because m_steps may move in memory as members are added, which would leave a
// pointer or reference dangling.
std::size_t RecordPlan::Open(const Step& step)
{
    m_steps.push_back(step);
    ++m_nOpen;
    return m_steps.size() - 1;
}

void RecordPlan::Close(std::size_t nBegin, Op eEnd)
{
    --m_nOpen;
    Step end;
    end.op = eEnd;
    // Taken before the push, so it is the index of the end step itself and leads from the begin
    // step past everything inside.
    m_steps[nBegin].uEnd = static_cast<uint32_t>(m_steps.size());
    m_steps.push_back(end);
}

}  // namespace movra_cli
