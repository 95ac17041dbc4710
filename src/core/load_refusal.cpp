#include "core/load_refusal.h"

namespace movra::core {
namespace {

// libbpf's words since 0.7: "libbpf: prog 'NAME': ...", and the log between
// "prog 'NAME': -- BEGIN PROG LOAD LOG --" and "-- END PROG LOAD LOG --".
constexpr const char kProgPrefix[] = "libbpf: prog '";
constexpr const char kBegin[] = "-- BEGIN PROG LOAD LOG --";
constexpr const char kEnd[] = "-- END PROG LOAD LOG --";

bool EndsWith(const std::string& str, const std::string& strEnd)
{
    return str.size() >= strEnd.size() &&
           str.compare(str.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

std::string ProgramOf(const std::string& strLine)
{
    if (strLine.rfind(kProgPrefix, 0) != 0) {
        return "";
    }
    const size_t nStart = sizeof(kProgPrefix) - 1;
    const size_t nEnd = strLine.find("': ", nStart);
    return nEnd == std::string::npos ? "" : strLine.substr(nStart, nEnd - nStart);
}

}  // namespace

LoadRefusal FindLoadRefusal(const std::vector<std::string>& vecLines)
{
    LoadRefusal refusal;
    bool bInLog = false;
    std::vector<std::string> vecLog;
    std::string strLogOf;
    for (const std::string& strLine : vecLines) {
        if (bInLog) {
            if (strLine == kEnd) {
                bInLog = false;
            } else {
                vecLog.push_back(strLine);
            }
            continue;
        }
        const std::string strProgram = ProgramOf(strLine);
        if (strProgram.empty()) {
            continue;
        }
        // The last program libbpf complains of is the one that failed.
        refusal.strProgram = strProgram;
        if (EndsWith(strLine, kBegin)) {
            bInLog = true;
            vecLog.clear();
            strLogOf = strProgram;
        }
    }
    if (strLogOf == refusal.strProgram) {
        refusal.vecLog = std::move(vecLog);
    }
    return refusal;
}

}  // namespace movra::core
