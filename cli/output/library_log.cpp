#include "output/library_log.h"

#include "encoding/out_buffer.h"
#include "process/report.h"

#include <cstdio>
#include <string_view>

namespace movra_cli {

bool IsProgressLine(const std::string& strLine)
{
    // rfind from position 0 can match only at the start.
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
           (strLine.rfind("program '", 0) == 0 &&
            strLine.find(" has no uprobe-multi links; ") != std::string::npos);
}

std::function<void(const std::string&)> LibraryLog(bool bVerbose)
{
    // Names in these lines come from files (a probed file's path, an
    // object's map and program names): escaped as the command's own
    // messages are, so no byte of them moves a terminal's cursor.
    return [bVerbose](const std::string& strLine) {
        if (IsProgressLine(strLine)) {
            ReportLine(strLine);
            return;
        }
        if (!bVerbose && IsPlacementNote(strLine)) {
            return;
        }
        ReportLibraryLine(strLine);
    };
}

std::function<void(const std::string&)> HeldLines::Log()
{
    return [this](const std::string& strLine) {
        // Progress lines skip the queue, so they can overtake lines already held.
        if (m_bHold && !IsProgressLine(strLine)) {
            m_vecHeld.push_back(strLine);
            return;
        }
        m_pfnLog(strLine);
    };
}

void HeldLines::Release(bool bLoaded)
{
    static const std::string kPrefix = "libbpf: ";
    static const std::string kLogStart = "-- BEGIN PROG LOAD LOG --";
    m_bHold = false;
    for (const std::string& strLine : m_vecHeld) {
        const bool bLibbpf = strLine.rfind(kPrefix, 0) == 0;
        const bool bLogStart =
            strLine.size() >= kLogStart.size() &&
            strLine.compare(strLine.size() - kLogStart.size(), kLogStart.size(), kLogStart) == 0;
        if (bLoaded || (bLibbpf && !bLogStart)) {
            m_pfnLog(strLine);
        }
    }
    m_vecHeld.clear();
}

}  // namespace movra_cli
