#include "probes/uprobe_targets.h"

#include "numbers.h"
#include "target_text.h"

#include <cerrno>

namespace movra::probes {
namespace {

std::string TargetTextReason(const std::string& strTarget, const TargetTextError& error)
{
    std::string strWhy;
    switch (error.fault) {
    case TargetTextFault::kNoFile:
        strWhy = "missing FILE: expected FILE:SYMBOL[+N] or FILE:0xOFFSET";
        break;
    case TargetTextFault::kNoWhere:
        strWhy = "missing SYMBOL or 0xOFFSET after ':'";
        break;
    case TargetTextFault::kBadOffset:
        strWhy = "bad offset '" + error.strDetail + "'";
        break;
    case TargetTextFault::kNoSymbol:
        strWhy = "missing SYMBOL before '+'";
        break;
    default:
        strWhy = error.strDetail;
        break;
    }
    return "uprobe target '" + strTarget + "': " + strWhy;
}

}  // namespace

Status ResolveUprobes(const std::string& strTarget, int nPid, TargetResolution& res,
                      const std::string& strInFile)
{
    TargetText text;
    TargetTextError textError;
    if (!ParseTargetText(strTarget, text, textError)) {
        return Status::Error(TargetTextReason(strTarget, textError), EINVAL);
    }
    TargetRequest req;
    req.strFile = strInFile.empty() ? text.strFile : strInFile;
    req.strSymbol = text.strSymbol;
    req.ullRawOffset = text.ullOffset;
    req.nPid = strInFile.empty() ? nPid : -1;  // a descriptor's name is this process's
    ResolveReason why;
    if (!ResolveTarget(req, res, why)) {
        return Status::Error(FormatReason(why), ENOENT);
    }
    if (!res.vecWarnings.empty()) {
        why.eKind = ResolveReason::kPlacement;
        why.strFile = res.file.strPath;
        why.strSymbol = text.strSymbol.empty() ? Hex(text.ullOffset) : text.strSymbol;
        why.strDetail = res.vecWarnings.front() + "; not attaching";
        return Status::Error(FormatReason(why), EINVAL);
    }
    return Status();
}

std::string Where(const std::string& strFile, uint64_t ullOffset, const std::string& strSymbol)
{
    return strFile + ":" + Hex(ullOffset) + (strSymbol.empty() ? "" : " (" + strSymbol + ")");
}

std::vector<std::pair<uint64_t, std::string>> AtOf(const TargetResolution& res)
{
    std::vector<std::pair<uint64_t, std::string>> vecAt;
    vecAt.reserve(res.vecMatches.size());
    for (const TargetMatch& match : res.vecMatches) {
        vecAt.emplace_back(match.sym.ullOffset, match.strSymbol);
    }
    return vecAt;
}

std::string FileOfTarget(const std::string& strTarget)
{
    TargetText text;
    TargetTextError error;
    return ParseTargetText(strTarget, text, error) ? text.strFile : std::string();
}

}  // namespace movra::probes
