#include "core/uprobe_key.h"

#include <charconv>

namespace movra::core {

// Not a stream: a stream follows the host's global locale, whose digit
// grouping would split the offset and make the key unfindable.
std::string OffsetHex(uint64_t ull)
{
    char szHex[16];
    const std::to_chars_result res = std::to_chars(szHex, szHex + sizeof(szHex), ull, 16);
    return std::string(szHex, res.ptr);
}

std::string UprobeKey(const std::string& strProgName, const std::string& strTargetPath)
{
    return strProgName + "|" + strTargetPath;
}

std::string UprobeKeyV2(const std::string& strProgName, const std::string& strTargetPath,
                        uint64_t ulFuncOffset)
{
    return UprobeKey(strProgName, strTargetPath) + "|0x" + OffsetHex(ulFuncOffset);
}

}  // namespace movra::core
