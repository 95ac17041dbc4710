#include "key_lines.h"

#include "numbers.h"

namespace movra_test {

std::string UprobeKey(const std::string& strProg, const std::string& strPath)
{
    return strProg + "|" + strPath;
}

std::string UprobeKey(const std::string& strProg, const std::string& strPath, uint64_t ullOffset)
{
    return UprobeKey(strProg, strPath) + "|0x" + movra::HexDigits(ullOffset);
}

std::string NameLine(const std::string& strKey)
{
    return "get uprobe name:" + strKey + "\n";
}
std::string EnableLine(const std::string& strName)
{
    return "on enable prog:" + strName + "\n";
}
std::string DisableLine(const std::string& strName)
{
    return "on disable prog:" + strName + "\n";
}
std::string EnableFailLine(const std::string& strName)
{
    return "enable prog fail:" + strName + "\n";
}

std::string UprobeOnLines(const std::string& strKey, const std::string& strProg)
{
    return NameLine(strKey) + EnableLine(strProg);
}

// One argument fills both lines: "p|/x" gives "get uprobe name:p|/x\n" and then "on disable
// prog:p|/x\n".
std::string UprobeOffLines(const std::string& strKey)
{
    return NameLine(strKey) + DisableLine(strKey);
}

}  // namespace movra_test
