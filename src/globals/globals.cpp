/*
 * Lists, reads and sets the global variables of a BPF object through its BTF. ListGlobals() turns
 * the data sections into entries that place each variable in its section's map. KindOf() sorts a
 * variable by type, and both directions switch on that kind: EncodeGlobal() makes bytes from text,
 * FormatGlobal() makes text from bytes. What has no plain form as a number, bool, enum or string
 * goes through hex:. SetGlobals() works on copies of the sections and must run before the object
 * is loaded, since libbpf refuses new initial contents afterwards.
 */
#include "globals.h"

#include "btf_walk.h"
#include "listed.h"
#include "numbers.h"

#include <bpf/btf.h>
#include <bpf/libbpf.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace movra {
namespace {

using U128 = unsigned __int128;

bool SettableSection(const std::string& str)
{
    // The dot in the prefixes matters: ".rodata.cfg" passes, ".rodatax" does not.
    return str == ".rodata" || str == ".data" || str == ".bss" || str.rfind(".rodata.", 0) == 0 ||
           str.rfind(".data.", 0) == 0;
}

std::string Decimal(U128 u, bool bNegative)
{
    char sz[kWideDecimalSize];
    const std::string_view str = WideDecimal(u, sz);
    return bNegative ? "-" + std::string(str) : std::string(str);
}

// [-]DIGITS or [-]0xHEX, as a sign and a magnitude of up to 128 bits.
bool ParseMagnitude(const std::string& strText, bool& bNegative, U128& u, bool& bPast)
{
    std::string_view str(strText);
    // One sign is taken, ahead of the prefix: "-0x10" is minus 16, while in "--5" the second '-'
    // is no digit and fails.
    bNegative = !str.empty() && str.front() == '-';
    if (bNegative) {
        str.remove_prefix(1);
    }
    unsigned uBase = 10;
    if (LooksHex(str)) {
        str.remove_prefix(2);
        uBase = 16;
    }
    if (str.empty()) {
        return false;
    }
    u = 0;
    bPast = false;  // past 128 bits: out of any range, yet a number
    for (const char c : str) {
        const int nDigit = uBase == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (nDigit < 0) {
            return false;
        }
        // Asks before multiplying whether u * uBase + nDigit would pass the 128-bit maximum, as
        // the product itself would wrap. Once past, u stays at the maximum and the loop goes on,
        // so that a later bad character still makes the text no number.
        bPast = bPast || u > (~U128(0) - static_cast<unsigned>(nDigit)) / uBase;
        u = bPast ? ~U128(0) : u * uBase + static_cast<unsigned>(nDigit);
    }
    return true;
}

// Two's complement in nBytes, in the BTF's byte order.
void PutInteger(U128 u, uint32_t nBytes, bool bBigEndian, std::vector<uint8_t>& out)
{
    // 0x0102 in 2 bytes is 02 01 in little-endian and 01 02 in big-endian order. The loop ends at
    // 16 bytes because a shift by 128 or more is undefined; the rest stays 0.
    out.assign(nBytes, 0);
    for (uint32_t i = 0; i < nBytes && i < 16; ++i) {
        out[bBigEndian ? nBytes - 1 - i : i] = static_cast<uint8_t>(u >> (8 * i));
    }
}

// The inverse of PutInteger(), without sign extension: FormatNumber() works out the sign from the
// width.
U128 GetInteger(const uint8_t* p, uint32_t nBytes, bool bBigEndian)
{
    U128 u = 0;
    for (uint32_t i = 0; i < nBytes && i < 16; ++i) {
        u |= U128(p[bBigEndian ? nBytes - 1 - i : i]) << (8 * i);
    }
    return u;
}

struct IntShape {
    uint32_t uBits = 0;
    bool bSigned = false;
};

// Checks the text against the range of bits and sign; the two's
// complement bits on success.
bool EncodeNumber(const std::string& strValue, const IntShape& shape, GlobalReason& why, U128& uOut)
{
    bool bNegative = false;
    U128 u = 0;
    bool bPast = false;
    if (!ParseMagnitude(strValue, bNegative, u, bPast)) {
        why.eKind = GlobalReason::kNotNumber;
        return false;
    }
    // Shifting by 128 is undefined, hence the separate case. For 8 signed bits the limits are 255
    // >> 1 = 127 and 127 + 1 = 128, worded as "-128 to 127". An unsigned type has a negative limit
    // of 0, so "-0" passes and "-1" does not.
    const U128 uMaxUnsigned = shape.uBits >= 128 ? ~U128(0) : (U128(1) << shape.uBits) - 1;
    const U128 uMaxPositive = shape.bSigned ? uMaxUnsigned >> 1 : uMaxUnsigned;
    const U128 uMaxNegative = shape.bSigned ? uMaxPositive + 1 : 0;
    if (bPast || (!bNegative && u > uMaxPositive) || (bNegative && u > uMaxNegative)) {
        why.eKind = GlobalReason::kOutOfRange;
        why.strDetail = (shape.bSigned ? Decimal(uMaxNegative, true) : std::string("0")) + " to " +
                        Decimal(uMaxPositive, false);
        return false;
    }
    // Negated over all 128 bits; PutInteger() keeps the low bytes, so -2 in one byte becomes 0xfe.
    uOut = bNegative ? ~u + 1 : u;
    return true;
}

std::string FormatNumber(U128 u, const IntShape& shape)
{
    if (shape.uBits < 128) {
        u &= (U128(1) << shape.uBits) - 1;
    }
    // The top bit of the width is the sign: 0xfe in 8 bits inverts to 1, plus 1 is 2, printed as
    // "-2".
    if (shape.bSigned && shape.uBits > 0 && ((u >> (shape.uBits - 1)) & 1) != 0) {
        const U128 uMask = shape.uBits >= 128 ? ~U128(0) : (U128(1) << shape.uBits) - 1;
        return Decimal(((~u) & uMask) + 1, true);
    }
    return Decimal(u, false);
}

struct Enumerator {
    std::string strName;
    U128 uValue;  // two's complement, as stored
};

std::vector<Enumerator> EnumeratorsOf(const btf* pBtf, const btf_type* t)
{
    std::vector<Enumerator> vec;
    const bool bSigned = btf_kflag(t);
    for (BtfEnumerator& e : BtfEnumerators(pBtf, t)) {
        // Widened with its sign, a negative enumerator has the same 128 bits that EncodeNumber()
        // gives for that number.
        const U128 u = bSigned ? U128(static_cast<__int128>(static_cast<int64_t>(e.ullValue)))
                               : U128(e.ullValue);
        vec.push_back(Enumerator{std::move(e.strName), u});
    }
    return vec;
}

// The resolved type of a variable, when its size is the variable's.
const btf_type* Shape(const btf* pBtf, const GlobalVar& var)
{
    uint32_t uId = var.uTypeId;
    const btf_type* t = ResolveBtfType(pBtf, uId);
    // uId has moved to the resolved type by now. An error from libbpf is negative and equals no
    // size, so it gives null too, and KindOf() then treats the variable as bytes.
    if (t == nullptr || btf__resolve_size(pBtf, uId) != static_cast<long long>(var.uSize)) {
        return nullptr;
    }
    return t;
}

const btf_type* CharArrayOf(const btf* pBtf, const btf_type* t)
{
    if (t == nullptr || !btf_is_array(t) || btf_array(t)->nelems == 0) {
        return nullptr;
    }
    // The element is resolved as well, so an array of a typedef of char counts. char[4][8] does
    // not, as its element is itself an array.
    uint32_t uElem = btf_array(t)->type;
    const btf_type* pElem = ResolveBtfType(pBtf, uElem);
    return pElem != nullptr && IsCharType(pBtf, pElem) ? pElem : nullptr;
}

IntShape IntShapeOf(const btf_type* t)
{
    if (btf_is_int(t)) {
        return {btf_int_bits(t), (btf_int_encoding(t) & BTF_INT_SIGNED) != 0};
    }
    // An enum record has no bit count: the width comes from its size and the sign from its kflag.
    return {t->size * 8, btf_kflag(t)};
}

bool BigEndian(const btf* pBtf)
{
    return btf__endianness(pBtf) == BTF_BIG_ENDIAN;
}

std::string HexText(const uint8_t* p, uint32_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string str = "hex:";
    for (uint32_t i = 0; i < n; ++i) {
        str += kDigits[p[i] >> 4];
        str += kDigits[p[i] & 15];
    }
    return str;
}

// Text up to the first NUL with nothing after it, and no control byte.
bool IsText(const uint8_t* p, uint32_t n)
{
    // 'a' 'b' 0 0 is text; 'a' 0 'b' 0 is not, since the text form would lose what follows the
    // NUL. All zeros pass as the empty string, and bytes from 0x80 up pass too, so UTF-8 does.
    uint32_t i = 0;
    for (; i < n && p[i] != 0; ++i) {
        if (p[i] < 0x20 || p[i] == 0x7f) {
            return false;
        }
    }
    if (i == n) {
        return false;  // no room was left for the NUL: not a C string
    }
    for (; i < n; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<GlobalVar> ListGlobals(const btf* pBtf)
{
    std::vector<GlobalVar> vec;
    if (pBtf == nullptr) {
        return vec;
    }
    const uint32_t uCount = btf__type_cnt(pBtf);
    // Id 0 is void and has no record, so the walk starts at 1.
    for (uint32_t uId = 1; uId < uCount; ++uId) {
        const btf_type* t = btf__type_by_id(pBtf, uId);
        if (t == nullptr || !btf_is_datasec(t)) {
            continue;
        }
        const char* pszSection = btf__name_by_offset(pBtf, t->name_off);
        if (pszSection == nullptr || !SettableSection(pszSection)) {
            continue;
        }
        const btf_var_secinfo* pInfo = btf_var_secinfos(t);
        for (uint16_t i = 0; i < btf_vlen(t); ++i) {
            const btf_type* pVar = btf__type_by_id(pBtf, pInfo[i].type);
            // Static variables and externs carry another linkage and are left out.
            if (pVar == nullptr || !btf_is_var(pVar) ||
                btf_var(pVar)->linkage != BTF_VAR_GLOBAL_ALLOCATED) {
                continue;
            }
            GlobalVar var;
            const char* pszName = btf__name_by_offset(pBtf, pVar->name_off);
            var.strName = pszName != nullptr ? pszName : "";
            var.strSection = pszSection;
            var.uTypeId = pVar->type;
            var.uOffset = pInfo[i].offset;
            var.uSize = pInfo[i].size;
            vec.push_back(std::move(var));
        }
    }
    return vec;
}

// Every kind but kBytes implies that Shape() found a type, which is why the callers use theirs
// without a null test in those cases.
GlobalKind KindOf(const btf* pBtf, const GlobalVar& var)
{
    const btf_type* t = Shape(pBtf, var);
    if (t == nullptr) {
        return GlobalKind::kBytes;
    }
    if (btf_is_int(t)) {
        // An integer that starts at a bit offset, has no bits or claims more than its size holds
        // does not fit the whole bytes that PutInteger() writes.
        if (btf_int_offset(t) != 0 || btf_int_bits(t) == 0 || btf_int_bits(t) > t->size * 8) {
            return GlobalKind::kBytes;
        }
        return (btf_int_encoding(t) & BTF_INT_BOOL) != 0 ? GlobalKind::kBool : GlobalKind::kInteger;
    }
    if (btf_is_any_enum(t)) {
        // 8 bytes is what BtfEnumerator's value holds; the shift by the enum's width in
        // FormatGlobal() relies on this limit too.
        return t->size >= 1 && t->size <= 8 ? GlobalKind::kEnum : GlobalKind::kBytes;
    }
    return CharArrayOf(pBtf, t) != nullptr ? GlobalKind::kString : GlobalKind::kBytes;
}

bool EncodeGlobal(const btf* pBtf, const GlobalVar& var, const std::string& strValue,
                  std::vector<uint8_t>& out, GlobalReason& why)
{
    why = GlobalReason();
    why.strName = var.strName;
    why.strValue = strValue;
    why.strType = BtfTypeLabel(pBtf, var.uTypeId);
    // Tested before the kind, so hex: works for every variable, and text for a char array that
    // begins with it is read as bytes too. The digits give the bytes in memory order, with no swap
    // for endianness, and must cover the variable exactly.
    if (strValue.rfind("hex:", 0) == 0) {
        if (!ParseHexBytes(std::string_view(strValue).substr(4), out)) {
            why.eKind = GlobalReason::kBadHex;
            return false;
        }
        if (out.size() != var.uSize) {
            why.eKind = GlobalReason::kHexSize;
            why.ullSize = var.uSize;
            why.ullGiven = out.size();
            return false;
        }
        return true;
    }
    const btf_type* t = Shape(pBtf, var);
    const bool bBig = BigEndian(pBtf);
    U128 u = 0;
    switch (KindOf(pBtf, var)) {
    case GlobalKind::kInteger:
        if (!EncodeNumber(strValue, IntShapeOf(t), why, u)) {
            return false;
        }
        PutInteger(u, var.uSize, bBig, out);
        return true;
    case GlobalKind::kBool:
        if (strValue != "true" && strValue != "false") {
            why.eKind = GlobalReason::kNotBool;
            return false;
        }
        PutInteger(strValue == "true" ? 1 : 0, var.uSize, bBig, out);
        return true;
    case GlobalKind::kEnum: {
        const std::vector<Enumerator> vec = EnumeratorsOf(pBtf, t);
        for (const Enumerator& e : vec) {
            if (e.strName == strValue) {
                PutInteger(e.uValue, var.uSize, bBig, out);
                return true;
            }
        }
        if (EncodeNumber(strValue, IntShapeOf(t), why, u)) {
            PutInteger(u, var.uSize, bBig, out);
            return true;
        }
        // Only text that is no number is reported as a missing enumerator; a number outside the
        // range keeps kOutOfRange and its limits.
        if (why.eKind == GlobalReason::kNotNumber) {
            why.eKind = GlobalReason::kNoEnumerator;
            for (const Enumerator& e : vec) {
                AppendListed(why.strDetail, e.strName);
            }
        }
        return false;
    }
    case GlobalKind::kString:
        // The >= keeps a byte for the NUL: a char[16] takes up to 15 bytes. The zero fill below
        // ends the string and clears what an earlier, longer value would leave behind it.
        if (strValue.size() >= var.uSize) {
            why.eKind = GlobalReason::kTooLong;
            why.ullSize = var.uSize;
            why.ullGiven = strValue.size();
            return false;
        }
        out.assign(var.uSize, 0);
        std::memcpy(out.data(), strValue.data(), strValue.size());
        return true;
    case GlobalKind::kBytes:
        break;
    }
    // Reached for kBytes alone, as the other cases have returned.
    why.eKind = GlobalReason::kNeedsHex;
    why.ullSize = var.uSize;
    return false;
}

// pData must point at var.uSize readable bytes. A case that breaks out has a value its kind cannot
// express, which then ends as hex: a one-byte bool holding 2 gives "hex:02".
std::string FormatGlobal(const btf* pBtf, const GlobalVar& var, const uint8_t* pData)
{
    const btf_type* t = Shape(pBtf, var);
    const bool bBig = BigEndian(pBtf);
    switch (KindOf(pBtf, var)) {
    case GlobalKind::kInteger:
        return FormatNumber(GetInteger(pData, var.uSize, bBig), IntShapeOf(t));
    case GlobalKind::kBool: {
        const U128 u = GetInteger(pData, var.uSize, bBig);
        if (u <= 1) {
            return u == 1 ? "true" : "false";
        }
        break;
    }
    case GlobalKind::kEnum: {
        const IntShape shape = IntShapeOf(t);
        U128 u = GetInteger(pData, var.uSize, bBig);
        for (const Enumerator& e : EnumeratorsOf(pBtf, t)) {
            // Both sides are cut to the enum's width: a stored 0xff reads as 255 while an
            // enumerator of -1 has all 128 bits set, and only their low 8 bits agree. Where names
            // share a value, the first one wins.
            const U128 uMask = (U128(1) << shape.uBits) - 1;
            if ((e.uValue & uMask) == (u & uMask)) {
                return e.strName;
            }
        }
        return FormatNumber(u, shape);
    }
    case GlobalKind::kString:
        if (IsText(pData, var.uSize)) {
            // IsText() has found a NUL inside the array, so this constructor stops within it.
            return std::string(reinterpret_cast<const char*>(pData));
        }
        break;
    case GlobalKind::kBytes:
        break;
    }
    return HexText(pData, var.uSize);
}

std::vector<GlobalValue> ReadGlobals(bpf_object* pObj)
{
    std::vector<GlobalValue> vec;
    const btf* pBtf = bpf_object__btf(pObj);
    for (const GlobalVar& var : ListGlobals(pBtf)) {
        bpf_map* pMap = bpf_object__find_map_by_name(pObj, var.strSection.c_str());
        size_t nSize = 0;
        const void* pInitial = pMap != nullptr ? bpf_map__initial_value(pMap, &nSize) : nullptr;
        // The offset is tested first so that the subtraction cannot wrap. A variable that is not
        // wholly inside its section's contents is left out of the list.
        if (pInitial == nullptr || var.uOffset > nSize || var.uSize > nSize - var.uOffset) {
            continue;
        }
        GlobalValue value;
        value.var = var;
        value.strType = BtfTypeLabel(pBtf, var.uTypeId);
        const uint8_t* pData = static_cast<const uint8_t*>(pInitial) + var.uOffset;
        value.strValue = FormatGlobal(pBtf, var, pData);
        // A char array that fell back to hex: is not marked as a string.
        value.bString =
            KindOf(pBtf, var) == GlobalKind::kString && value.strValue.rfind("hex:", 0) != 0;
        vec.push_back(std::move(value));
    }
    return vec;
}

bool SetGlobals(bpf_object* pObj,
                const std::vector<std::pair<std::string, std::string>>& vecSettings,
                GlobalReason& why)
{
    why = GlobalReason();
    // Comes before the BTF check, so an object without BTF passes when there is nothing to set.
    if (vecSettings.empty()) {
        return true;
    }
    const btf* pBtf = bpf_object__btf(pObj);
    if (pBtf == nullptr) {
        why.eKind = GlobalReason::kNoBtf;
        why.strName = vecSettings.front().first;
        return false;
    }
    const std::vector<GlobalVar> vecVars = ListGlobals(pBtf);
    // Each section's new contents, written only once every setting passed.
    std::map<std::string, std::pair<bpf_map*, std::vector<uint8_t>>> sections;
    for (const auto& [strName, strValue] : vecSettings) {
        const GlobalVar* pVar = nullptr;
        for (const GlobalVar& var : vecVars) {
            if (var.strName == strName) {
                pVar = &var;
                break;
            }
        }
        if (pVar == nullptr) {
            why.eKind = GlobalReason::kUnknown;
            why.strName = strName;
            why.strValue = strValue;
            for (const GlobalVar& var : vecVars) {
                AppendListed(why.strDetail,
                             var.strName + " (" + BtfTypeLabel(pBtf, var.uTypeId) + ")");
            }
            return false;
        }
        std::vector<uint8_t> bytes;
        if (!EncodeGlobal(pBtf, *pVar, strValue, bytes, why)) {
            return false;
        }
        auto it = sections.find(pVar->strSection);
        // The first setting in a section copies its current contents and later ones patch that
        // copy. Variables not named keep their values, and for a name given twice the last value
        // stays.
        if (it == sections.end()) {
            bpf_map* pMap = bpf_object__find_map_by_name(pObj, pVar->strSection.c_str());
            size_t nSize = 0;
            const void* pInitial = pMap != nullptr ? bpf_map__initial_value(pMap, &nSize) : nullptr;
            if (pInitial == nullptr) {
                why.eKind = GlobalReason::kNoSection;
                why.strDetail = pVar->strSection;
                return false;
            }
            const uint8_t* p = static_cast<const uint8_t*>(pInitial);
            it = sections
                     .emplace(pVar->strSection,
                              std::make_pair(pMap, std::vector<uint8_t>(p, p + nSize)))
                     .first;
        }
        std::vector<uint8_t>& contents = it->second.second;
        // The variable's place comes from the BTF and the contents from the map, so the two are
        // checked against each other before the copy.
        if (pVar->uOffset > contents.size() || bytes.size() > contents.size() - pVar->uOffset) {
            why.eKind = GlobalReason::kNoSection;
            why.strDetail = pVar->strSection;
            return false;
        }
        std::memcpy(contents.data() + pVar->uOffset, bytes.data(), bytes.size());
    }
    for (auto& [strSection, entry] : sections) {
        // The whole section goes back at once, since libbpf wants contents of the map's full size.
        if (const int nErr =
                bpf_map__set_initial_value(entry.first, entry.second.data(), entry.second.size())) {
            // Clears the value and type that the last EncodeGlobal() left in why.
            why = GlobalReason();
            why.eKind = GlobalReason::kRefused;
            why.strName = vecSettings.front().first;
            why.strDetail = strSection;
            // libbpf returns a negative errno, while FormatGlobalReason() hands nErr to
            // strerror(), which needs it positive.
            why.nErr = nErr < 0 ? -nErr : nErr;
            return false;
        }
    }
    return true;
}

}  // namespace movra
