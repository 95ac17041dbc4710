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

std::function<void(const std::string&)> LibraryLog(OutputStream* pRecords, bool bVerbose)
{
    return [pRecords, bVerbose](const std::string& strLine) {
        const bool bProgress = IsProgressLine(strLine);
        if (pRecords != nullptr && bProgress) {
            pRecords->Buffer().Append(std::string_view(strLine));
            pRecords->Buffer().Append('\n');
            return;
        }
        if (!bProgress && !bVerbose && strLine.rfind("libbpf: ", 0) != 0) {
            return;
        }
        const std::string strOut = strLine + "\n";
        std::fwrite(strOut.data(), 1, strOut.size(), stderr);
    };
}

}  // namespace movra_cli
