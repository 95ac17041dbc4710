#include "probe_target.h"

#include "file_access.h"
#include "numbers.h"

namespace movra {

bool ResolveTarget(const TargetRequest& req, TargetResolution& out, std::string& strError)
{
    const std::string strWhat = req.strSymbol.empty() ? Hex(req.ullRawOffset) : req.strSymbol;
    TargetResolution res;
    std::string strWhy;
    if (!LocateFile(req.strFile, req.nPid, res.file, strWhy)) {
        strError = req.strFile + ": " + strWhat + ": " + strWhy;
        return false;
    }
    // Messages name the file as found; a path the user gave stays as given.
    const std::string strShown =
        req.strFile.find('/') != std::string::npos && req.nPid <= 0 ? req.strFile : res.file.strPath;
    auto fail = [&](const std::string& strReason) {
        strError = strShown + ": " + strWhat + ": " + strReason;
        return false;
    };
    if (req.strSymbol.empty()) {
        if (!CheckRegularFile(res.file.strPath, strWhy)) {
            return fail(strWhy);
        }
        TargetMatch m;
        m.sym.ullOffset = req.ullRawOffset;
        res.vecMatches.push_back(m);
        out = std::move(res);
        return true;
    }
    ElfInfo info;
    if (!LoadElfFile(res.file.strPath, info, strWhy)) {
        return fail(strWhy);
    }
    TargetMatch m;
    if (!ResolveSymbolInInfo(info, req.strSymbol, m.sym, strWhy)) {
        return fail(strWhy);
    }
    m.strSymbol = m.sym.strName + (m.sym.strVersion.empty() ? "" : "@" + m.sym.strVersion);
    res.vecWarnings = m.sym.vecWarnings;
    res.vecNotes = m.sym.vecNotes;
    res.vecMatches.push_back(std::move(m));
    out = std::move(res);
    return true;
}

}  // namespace movra
