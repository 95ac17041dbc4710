#include "link_registry.h"

#include <charconv>

std::string UprobeKey(const std::string& strProgName, const std::string& strTargetPath)
{
    return strProgName + "|" + strTargetPath;
}

std::string UprobeKeyV2(const std::string& strProgName, const std::string& strTargetPath,
                        uint64_t ulFuncOffset)
{
    // Not a stream: a stream follows the host's global locale, whose digit
    // grouping would split the offset and make the key unfindable.
    char szHex[16];
    const std::to_chars_result res =
        std::to_chars(szHex, szHex + sizeof(szHex), ulFuncOffset, 16);
    std::string strKey = UprobeOffsetsPrefix(strProgName, strTargetPath);
    strKey += "0x";
    strKey.append(szHex, res.ptr);
    return strKey;
}

std::string UprobeOffsetsPrefix(const std::string& strProgName,
                                const std::string& strTargetPath)
{
    return strProgName + "|" + strTargetPath + "|";
}
