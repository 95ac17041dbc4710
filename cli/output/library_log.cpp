#include "output/library_log.h"

#include "output/output_stream.h"

#include <cstdio>
#include <string_view>

namespace movra_cli {

bool IsProgressLine(const std::string& strLine)
{
    for (const char* pszStart : {"on enable prog:", "on disable prog:", "get uprobe name:"}) {
        if (strLine.rfind(pszStart, 0) == 0) {
            return true;
        }
    }
    return strLine == "on stop work.";
}

bool IsPlacementNote(const std::string& strLine)
{
    const std::string strPlaced = "; the others are placed";
    return (strLine.size() > strPlaced.size() &&
            strLine.compare(strLine.size() - strPlaced.size(), strPlaced.size(), strPlaced) == 0) ||
           (strLine.rfind("program '", 0) == 0 && strLine.find(" has no uprobe-multi links; ") != std::string::npos);
}

std::function<void(const std::string&)> LibraryLog(OutputStream* pRecords, bool bVerbose)
{
    return [pRecords, bVerbose](const std::string& strLine) {
        if (pRecords != nullptr && IsProgressLine(strLine)) {
            pRecords->Buffer().Append(std::string_view(strLine));
            pRecords->Buffer().Append('\n');
            return;
        }
        if (!bVerbose && IsPlacementNote(strLine)) {
            return;
        }
        const std::string strOut = strLine + "\n";
        std::fwrite(strOut.data(), 1, strOut.size(), stderr);
    };
}

}  // namespace movra_cli
