#include "probe_target.h"

#include "debug_file.h"
#include "demangle.h"
#include "file_access.h"
#include "function_list.h"
#include "numbers.h"
#include "symbol_query.h"

namespace movra {
namespace {

// Messages name the file as found; a path the user gave stays as given.
std::string Shown(const TargetRequest& req, const FoundFile& file)
{
    return req.strFile.find('/') != std::string::npos && req.nPid <= 0 ? req.strFile : file.strPath;
}

std::string Described(const FunctionEntry& e)
{
    return (e.strDemangled.empty() ? e.strSymbol : e.strDemangled + " [" + e.strSymbol + "]");
}

bool VersionFits(const SymbolQuery& q, const FunctionEntry& e)
{
    switch (q.eVersion) {
    case SymbolQuery::kPlain: return true;
    case SymbolQuery::kAnyVersion: return e.strVersion == q.strVersion;
    case SymbolQuery::kDefaultVersion: return e.bDefault && e.strVersion == q.strVersion;
    }
    return false;
}

TargetMatch MatchOf(const FunctionEntry& e)
{
    return TargetMatch{e.strSymbol, e.strDemangled, e.sym};
}

bool ResolveGlob(const TargetRequest& req, const ElfInfo& info, const SymbolQuery& q, TargetResolution& res,
                 std::string& strWhy)
{
    if (q.bHasAddend) {
        strWhy = "an addend cannot follow a glob (it would land inside every match at the same distance)";
        return false;
    }
    size_t nSkipped = 0;
    for (const FunctionEntry& e : ListFunctions(info)) {
        if (!VersionFits(q, e) || !MatchesGlob(e, q.strName)) {
            continue;
        }
        if (e.eKind == FunctionEntry::kFunction) {
            res.vecMatches.push_back(MatchOf(e));
            continue;
        }
        ++nSkipped;
        res.vecNotes.push_back("skipped " + Described(e) + ": " +
                               (e.eKind == FunctionEntry::kIfunc    ? "an IFUNC, whose resolver runs only at load"
                                : e.eKind == FunctionEntry::kImport ? "an import, defined in another file"
                                                                    : "several static definitions"));
    }
    if (res.vecMatches.empty()) {
        strWhy = "no function matches the glob" +
                 (nSkipped == 0 ? std::string()
                                : " (" + std::to_string(nSkipped) + " IFUNC, import or ambiguous name" +
                                      (nSkipped == 1 ? "" : "s") + " skipped)");
        return false;
    }
    if (req.nMaxMatches != 0 && res.vecMatches.size() > req.nMaxMatches) {
        strWhy = "the glob matches " + std::to_string(res.vecMatches.size()) + " functions, more than --max-probes " +
                 std::to_string(req.nMaxMatches) + " (each probe takes the kernel about 100 ms to detach); narrow " +
                 "the glob or raise --max-probes";
        return false;
    }
    return true;
}

// A C++ name as written: "ns::K::m(int)" names one overload, "ns::K::m"
// every one.  True when the name is one; false with strWhy empty when it
// names nothing, so that the plain lookup can say why.
bool ResolveDemangled(const ElfInfo& info, const SymbolQuery& q, TargetResolution& res, std::string& strWhy)
{
    // Blanks as the user likes them; the qualifiers after the parameter list
    // may be left out when no overload matches with them.
    const std::string strWanted = Compact(q.strName);
    std::vector<const FunctionEntry*> vecHits;
    const std::vector<FunctionEntry> vecAll = ListFunctions(info);
    for (bool bQualified : {true, false}) {
        for (const FunctionEntry& e : vecAll) {
            if (e.strDemangled.empty() || !VersionFits(q, e)) {
                continue;
            }
            if (bQualified ? Compact(e.strDemangled) == strWanted || Compact(WithoutParameters(e.strDemangled)) == strWanted
                           : Compact(WithoutQualifiers(e.strDemangled)) == strWanted) {
                vecHits.push_back(&e);
            }
        }
        if (!vecHits.empty() || q.strName.find('(') == std::string::npos) {
            break;
        }
    }
    if (vecHits.empty()) {
        return false;
    }
    if (vecHits.size() > 1) {
        std::string strList;
        for (const FunctionEntry* p : vecHits) {
            strList += (strList.empty() ? "" : ", ") + p->strDemangled +
                       (p->eKind == FunctionEntry::kFunction ? " at " + Hex(p->sym.ullOffset) : " (" + std::string(KindName(p->eKind)) + ")");
        }
        strWhy = "is ambiguous: " + std::to_string(vecHits.size()) + " functions have that name: " + strList +
                 "; give the parameter list, or a glob such as '" + q.strName + "*' to probe them all";
        return false;
    }
    const FunctionEntry& e = *vecHits.front();
    TargetMatch m;
    m.strSymbol = e.strSymbol;
    m.strDemangled = e.strDemangled;
    // The mangled name, with the addend the user gave: the one set of rules.
    const std::string strMangled = e.strSymbol + (q.bHasAddend ? "+" + Hex(q.ullAddend) : "");
    if (!ResolveSymbolInInfo(info, strMangled, m.sym, strWhy)) {
        return false;
    }
    res.vecMatches.push_back(std::move(m));
    return true;
}

}  // namespace

bool LoadTarget(const TargetRequest& req, FoundFile& file, ElfInfo& info, std::string& strNote,
                std::string& strError)
{
    std::string strWhy;
    if (!LocateFile(req.strFile, req.nPid, file, strWhy)) {
        strError = req.strFile + ": " + strWhy;
        return false;
    }
    if (!LoadElfFile(file.strPath, info, strWhy)) {
        strError = Shown(req, file) + ": " + strWhy;
        return false;
    }
    strNote = AddDebugSymbols(file.strPath, file.strRoot, req.vecDebugDirs.empty() ? DefaultDebugDirs() : req.vecDebugDirs,
                              info);
    return true;
}

bool ResolveTarget(const TargetRequest& req, TargetResolution& out, std::string& strError)
{
    const std::string strWhat = req.strSymbol.empty() ? Hex(req.ullRawOffset) : req.strSymbol;
    TargetResolution res;
    std::string strWhy;
    SymbolQuery q;
    if (!req.strSymbol.empty() && !ParseSymbolQuery(req.strSymbol, q, strWhy)) {
        strError = req.strFile + ": " + strWhat + ": " + strWhy;
        return false;
    }
    if (req.strSymbol.empty()) {
        if (!LocateFile(req.strFile, req.nPid, res.file, strWhy)) {
            strError = req.strFile + ": " + strWhat + ": " + strWhy;
            return false;
        }
        if (!CheckRegularFile(res.file.strPath, strWhy)) {
            strError = Shown(req, res.file) + ": " + strWhat + ": " + strWhy;
            return false;
        }
        TargetMatch m;
        m.sym.ullOffset = req.ullRawOffset;
        res.vecMatches.push_back(m);
        out = std::move(res);
        return true;
    }
    ElfInfo info;
    std::string strNote;
    if (!LoadTarget(req, res.file, info, strNote, strWhy)) {
        // strWhy starts with the file; put the symbol after it.
        const size_t nColon = strWhy.find(": ");
        strError = strWhy.substr(0, nColon) + ": " + strWhat + strWhy.substr(nColon);
        return false;
    }
    if (!strNote.empty()) {
        res.vecNotes.push_back(strNote);
    }
    auto fail = [&](const std::string& strReason) {
        strError = Shown(req, res.file) + ": " + strWhat + ": " + strReason;
        return false;
    };
    bool bNamed = false;
    for (const ElfSymbol& s : info.vecSymbols) {
        bNamed = bNamed || s.strName == q.strName;
    }
    if (!bNamed && IsGlob(q.strName)) {
        if (!ResolveGlob(req, info, q, res, strWhy)) {
            return fail(strWhy);
        }
    } else if (!bNamed && ResolveDemangled(info, q, res, strWhy)) {
        // found by its C++ name
    } else if (!strWhy.empty()) {
        return fail(strWhy);
    } else {
        TargetMatch m;
        if (!ResolveSymbolInInfo(info, req.strSymbol, m.sym, strWhy)) {
            return fail(strWhy);
        }
        m.strSymbol = m.sym.strName + (m.sym.strVersion.empty() ? "" : "@" + m.sym.strVersion);
        m.strDemangled = Demangle(m.sym.strName);
        res.vecMatches.push_back(std::move(m));
    }
    for (const TargetMatch& m : res.vecMatches) {
        for (const std::string& str : m.sym.vecWarnings) {
            bool bSeen = false;
            for (const std::string& strOld : res.vecWarnings) {
                bSeen = bSeen || strOld == str;
            }
            if (!bSeen) {
                res.vecWarnings.push_back(str);
            }
        }
        res.vecNotes.insert(res.vecNotes.end(), m.sym.vecNotes.begin(), m.sym.vecNotes.end());
    }
    out = std::move(res);
    return true;
}

}  // namespace movra
