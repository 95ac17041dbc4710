/*
 * Builds the identity of an attachment and the key printed for it. The factories fill the parts
 * their kind uses and leave the rest empty, and UprobeKeyV2 goes through LinkId so that an offset
 * is spelled in one way only.
 */
#include "link_registry.h"

#include <charconv>

namespace {

// Not a stream: a stream follows the host's global locale, whose digit
// grouping would split the offset and make the key unfindable.
std::string HexOf(uint64_t ull)
{
    // 64 bits need at most 16 hex digits, so the conversion always fits. to_chars writes no NUL,
    // hence the length from res.ptr.
    char szHex[16];
    const std::to_chars_result res = std::to_chars(szHex, szHex + sizeof(szHex), ull, 16);
    return std::string(szHex, res.ptr);
}

}  // namespace

std::string UprobeKey(const std::string& strProgName, const std::string& strTargetPath)
{
    return strProgName + "|" + strTargetPath;
}

std::string UprobeKeyV2(const std::string& strProgName, const std::string& strTargetPath,
                        uint64_t ulFuncOffset)
{
    return LinkId::UprobeV2(strProgName, strTargetPath, ulFuncOffset).Key();
}

LinkId LinkId::ByName(const std::string& strProgName)
{
    return LinkId{LinkKind::kByName, strProgName, std::string(), std::string()};
}

LinkId LinkId::Uprobe(const std::string& strProgName, const std::string& strTargetPath)
{
    return LinkId{LinkKind::kUprobe, strProgName, strTargetPath, std::string()};
}

LinkId LinkId::UprobeV2(const std::string& strProgName, const std::string& strTargetPath,
                        uint64_t ulFuncOffset)
{
    // The digits are unpadded and compare as text, so offset 0x10 sorts before 0x9.
    return LinkId{LinkKind::kUprobeV2, strProgName, strTargetPath, HexOf(ulFuncOffset)};
}

std::string LinkId::Key() const
{
    switch (kind) {
    case LinkKind::kByName:
        return strProg;
    case LinkKind::kUprobe:
        return UprobeKey(strProg, strPath);
    case LinkKind::kUprobeV2:
        break;
    }
    // Offset 31 of program p in /bin/x prints as "p|/bin/x|0x1f".
    std::string strKey = UprobeKey(strProg, strPath);
    strKey += "|0x";
    strKey += strOffsetHex;
    return strKey;
}
