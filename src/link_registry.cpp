#include "link_registry.h"

#include <sstream>

std::string UprobeKey(const std::string& strProgName, const std::string& strTargetPath)
{
    return strProgName + "|" + strTargetPath;
}

std::string UprobeKeyV2(const std::string& strProgName, const std::string& strTargetPath,
                        uint64_t ulFuncOffset)
{
    std::ostringstream os;
    os << strProgName << "|" << strTargetPath << "|0x" << std::hex << ulFuncOffset;
    return os.str();
}

std::string UprobeOffsetsPrefix(const std::string& strProgName,
                                const std::string& strTargetPath)
{
    return strProgName + "|" + strTargetPath + "|";
}
