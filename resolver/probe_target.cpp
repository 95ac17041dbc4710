/*
 * Turns a symbol text or a raw file offset into the matches a probe is placed on. ResolveTarget
 * parses the text, has TargetFiles load the file, then tries a symbol of exactly that name, a glob
 * or a C++ name over the function list, and last the plain lookup, which words the failure. The
 * kind in why steers that chain: when ResolveDemangled fails, kNone means go on and anything else
 * means stop. Results gather in a local TargetResolution that is moved to the caller only on
 * success, so a failed call leaves out untouched.
 */
#include "probe_target.h"

#include "debug_file.h"
#include "demangle.h"
#include "file_access.h"
#include "function_list.h"
#include "listed.h"
#include "numbers.h"
#include "symbol_query.h"

#include <elf.h>

#include <algorithm>
#include <unordered_map>

namespace movra {
namespace {

std::string Described(const FunctionEntry& e)
{
    return (e.strDemangled.empty() ? e.strSymbol : e.strDemangled + " [" + e.strSymbol + "]");
}

bool VersionFits(const SymbolQuery& q, const FunctionEntry& e)
{
    // This overload hides the three-argument function of movra from ordinary lookup; the call
    // still finds it through the namespace of its SymbolQuery argument.
    return VersionFits(q, e.strVersion, e.bDefault);
}

TargetMatch MatchOf(const FunctionEntry& e)
{
    return TargetMatch{e.strSymbol, e.strDemangled, e.sym};
}

// Of the names one function goes by, the one to call it: the name it is
// exported under by default, then another exported or global one, and only
// then a local alias (glibc's __GI_ names); the shorter among equals.
bool BetterName(const FunctionEntry& a, const FunctionEntry& b)
{
    auto rank = [](const FunctionEntry& e) {
        const bool bDynamic = e.sym.strTable == ".dynsym";
        // Lower is better: a default-version .dynsym entry, any other .dynsym entry, a non-local
        // symbol from another table, a local one. A default export __read (0) therefore beats a
        // local read (3) although its name is longer.
        return bDynamic && e.bDefault ? 0 : bDynamic ? 1 : e.sym.uBind != STB_LOCAL ? 2 : 3;
    };
    if (rank(a) != rank(b)) {
        return rank(a) < rank(b);
    }
    if (a.strName.size() != b.strName.size()) {
        return a.strName.size() < b.strName.size();
    }
    // With this last tie-break two different symbols never compare equal, so the name chosen for
    // an offset does not hang on the order of the function list.
    return a.strSymbol < b.strSymbol;
}

// One match per function: aliases at the same offset are one function,
// named by its best name among those the glob matched.
void OnePerFunction(const std::vector<const FunctionEntry*>& vecHits, TargetResolution& res)
{
    // The first pass only elects the best entry for each file offset. Matches are pushed in a
    // second walk over vecHits, so they keep its order and not that of the unordered map.
    std::unordered_map<uint64_t, const FunctionEntry*> mapBest;
    for (const FunctionEntry* p : vecHits) {
        const auto [it, bNew] = mapBest.emplace(p->sym.ullOffset, p);
        if (!bNew && BetterName(*p, *it->second)) {
            it->second = p;
        }
    }
    size_t nAliases = 0;
    std::string strExample;
    for (const FunctionEntry* p : vecHits) {
        // Entries are told apart by address, not by name. If read, __read and __GI_read share an
        // offset and read is best, read becomes the match, nAliases ends at 2, and the example
        // quotes whichever alias came first.
        const FunctionEntry* pBest = mapBest.at(p->sym.ullOffset);
        if (pBest == p) {
            res.vecMatches.push_back(MatchOf(*p));
        } else if (nAliases++ == 0) {
            strExample = p->strSymbol + " is " + pBest->strSymbol;
        }
    }
    if (nAliases != 0) {
        res.vecNotes.push_back(
            std::to_string(nAliases) + " alias" + (nAliases == 1 ? "" : "es") +
            " left out: a function is probed once, by its exported name where it has one (" +
            strExample + ")");
    }
}

bool ResolveGlob(const TargetRequest& req, const std::vector<FunctionEntry>& vecAll,
                 const SymbolQuery& q, TargetResolution& res, ResolveReason& why)
{
    // Set before the outcome is known and left in place on success, so the return value, not the
    // kind, tells whether the glob resolved.
    why.eKind = ResolveReason::kGlob;
    std::string& strWhy = why.strDetail;
    if (q.bHasAddend) {
        strWhy =
            "an addend cannot follow a glob (it would land inside every match at the same distance)";
        return false;
    }
    // Counted apart from the notes because a failed call drops res and its notes with it; the
    // count is then what the error message can still report.
    size_t nSkipped = 0;
    std::vector<const FunctionEntry*> vecHits;
    for (const FunctionEntry& e : vecAll) {
        if (!VersionFits(q, e) || !MatchesGlob(e, q.strName)) {
            continue;
        }
        if (e.eKind == FunctionEntry::kFunction) {
            vecHits.push_back(&e);
            continue;
        }
        ++nSkipped;
        res.vecNotes.push_back(
            "skipped " + Described(e) + ": " +
            (e.eKind == FunctionEntry::kIfunc    ? "an IFUNC, whose resolver runs only at load"
             : e.eKind == FunctionEntry::kImport ? "an import, defined in another file"
             : e.eKind == FunctionEntry::kResolver
                 ? "the resolver of the IFUNC " + e.strIfunc +
                       ", which runs only at load (name it to probe it)"
                 : std::string("several static definitions")));
    }
    OnePerFunction(vecHits, res);
    if (res.vecMatches.empty()) {
        strWhy =
            "no function matches the glob" +
            (nSkipped == 0 ? std::string()
                           : " (" + std::to_string(nSkipped) + " IFUNC, import or ambiguous name" +
                                 (nSkipped == 1 ? "" : "s") + " skipped)");
        return false;
    }
    // Compared after aliases are merged, so the limit counts functions and not names: with a limit
    // of 2, a glob hitting read, its alias __read and write gives 2 matches and passes.
    if (req.nMaxMatches != 0 && res.vecMatches.size() > req.nMaxMatches) {
        strWhy = "the glob matches " + std::to_string(res.vecMatches.size()) +
                 " functions, more than --max-probes " + std::to_string(req.nMaxMatches) +
                 " (each costs kernel memory and a trap on every call of its function); narrow " +
                 "the glob or raise --max-probes";
        return false;
    }
    return true;
}

// A C++ name as written, "ns::K::m(int)" (with or without the qualifiers
// after the parameter list), names one overload; "ns::K::m" every one.
bool NamesFunction(const std::string& strDemangled, const std::string& strWanted, bool bQualified)
{
    // Only the entry's side is compacted here, so strWanted must already have been through
    // Compact. Unqualified mode is the looser one: "m(int)" then also names "m(int) const".
    return bQualified ? Compact(strDemangled) == strWanted ||
                            Compact(WithoutParameters(strDemangled)) == strWanted
                      : Compact(WithoutQualifiers(strDemangled)) == strWanted;
}

// The name exactly as `symbols` prints it (a clone's "[clone .isra.0]",
// an "operator[]" and all), which no glob reading may take from it.
bool PrintedName(const std::vector<FunctionEntry>& vecAll, const SymbolQuery& q)
{
    // IsGlob takes the '[' of "operator[]" or "[clone .isra.0]" for a pattern, so ResolveTarget
    // asks here first. A hit sends the text to ResolveDemangled, whose first pass accepts the same
    // full-name comparison.
    const std::string strWanted = Compact(q.strName);
    return std::any_of(vecAll.begin(), vecAll.end(), [&](const FunctionEntry& e) {
        return !e.strDemangled.empty() && VersionFits(q, e) && Compact(e.strDemangled) == strWanted;
    });
}

// A C++ name as written: "ns::K::m(int)" names one overload, "ns::K::m"
// every one; a clone answers to its printed name, and to the name of what
// it copies only when nothing else does.  True when the name is one; false
// with why's kind kNone when it names nothing, so that the plain lookup
// can say why.
bool ResolveDemangled(TargetFile& file, const std::vector<FunctionEntry>& vecAll,
                      const SymbolQuery& q, TargetResolution& res, ResolveReason& why)
{
    // Blanks as the user likes them; the qualifiers after the parameter list
    // may be left out when no overload matches with them.
    const std::string strWanted = Compact(q.strName);
    const bool bParameters = q.strName.find('(') != std::string::npos;
    std::vector<const FunctionEntry*> vecHits;
    bool bByOrigin = false;
    // Each pass is looser than the one before and runs only if nothing has hit yet: names as
    // written, then names without trailing qualifiers, then the originals of clones. Given both
    // "m(int)" and "m(int) const", the text "m(int)" hits only the first, in pass 0, and is not
    // ambiguous.
    for (int nPass = 0; nPass < 3 && vecHits.empty(); ++nPass) {
        bByOrigin = nPass == 2;
        for (const FunctionEntry& e : vecAll) {
            if (!VersionFits(q, e)) {
                continue;
            }
            const std::string strOrigin = CloneOrigin(
                e.strDemangled.empty() ? e.strName : e.strDemangled, !e.strDemangled.empty());
            bool bHit = false;
            if (nPass == 0) {
                // A clone must match its whole printed name here; letting it answer to its origin
                // this early would make the original function ambiguous with its own clones.
                bHit = !e.strDemangled.empty() &&
                       (strOrigin.empty() ? NamesFunction(e.strDemangled, strWanted, true)
                                          : Compact(e.strDemangled) == strWanted);
            } else if (nPass == 1) {
                // Needs a parameter list in the request, since without one pass 0 has already
                // compared the names with parameters dropped.
                bHit = bParameters && !e.strDemangled.empty() && strOrigin.empty() &&
                       NamesFunction(e.strDemangled, strWanted, false);
            } else if (!strOrigin.empty()) {
                // A clone whose name did not demangle is compared with the text as typed, not with
                // its compacted form.
                bHit = e.strDemangled.empty()
                           ? strOrigin == q.strName
                           : NamesFunction(strOrigin, strWanted, true) ||
                                 (bParameters && NamesFunction(strOrigin, strWanted, false));
            }
            if (bHit) {
                vecHits.push_back(&e);
            }
        }
    }
    if (vecHits.empty()) {
        return false;
    }
    // Hits are counted as they stand, without the merging by offset that globs get. Setting a kind
    // also keeps ResolveTarget from going on to the plain lookup.
    if (vecHits.size() > 1) {
        std::string strList;
        for (const FunctionEntry* p : vecHits) {
            AppendListed(strList,
                         (p->strDemangled.empty() ? p->strSymbol : p->strDemangled) +
                             (HasOffset(*p) ? " at " + Hex(p->sym.ullOffset)
                                            : " (" + std::string(KindName(p->eKind)) + ")"));
        }
        why.eKind = ResolveReason::kAmbiguous;
        why.strDetail = "is ambiguous: " + std::to_string(vecHits.size()) +
                        " functions have that name: " + strList +
                        "; give the parameter list, or a glob such as '" + q.strName +
                        "*' to probe them all";
        return false;
    }
    const FunctionEntry& e = *vecHits.front();
    TargetMatch m;
    m.strSymbol = e.strSymbol;
    m.strDemangled = e.strDemangled;
    // The mangled name, with the addend the user gave: the one set of rules.
    const std::string strMangled = e.strSymbol + (q.bHasAddend ? "+" + Hex(q.ullAddend) : "");
    // The passes above do not look at eKind, so the hit may be an import or an IFUNC; judging
    // that, and the addend, is left to this call. An addend of 16 reaches it as "+0x10" after the
    // symbol and its version, in the order the query grammar expects.
    if (!ResolveNamedSymbol(file.Info(), file.Named(e.strName), strMangled, m.sym, why)) {
        return false;
    }
    if (bByOrigin) {
        res.vecNotes.push_back(q.strName + " is here only as the clone " + Described(e) +
                               ": the compiler may have changed or dropped its arguments");
    }
    res.vecMatches.push_back(std::move(m));
    return true;
}

// A raw offset names no symbol, so nothing else says whether code is
// there: it must lie in an executable segment of an ELF file for here.
bool PlaceRawOffset(const ElfInfo& info, uint64_t ullOffset, TargetResolution& res,
                    ResolveReason& why)
{
    const ElfSegment* pSeg = nullptr;
    for (const ElfSegment& seg : info.vecLoads) {
        // Subtracting after the lower-bound check cannot wrap, where adding offset and size could.
        // A segment at 0x1000 with file size 0x500 holds 0x14ff but not 0x1500. The first segment
        // that fits is kept unless a later one that also fits is executable.
        if (ullOffset >= seg.ullOffset && ullOffset - seg.ullOffset < seg.ullFileSize &&
            (pSeg == nullptr || (seg.uFlags & PF_X) != 0)) {
            pSeg = &seg;
        }
    }
    if (pSeg == nullptr) {
        why.eKind = ResolveReason::kPlacement;
        why.strDetail =
            "offset " + Hex(ullOffset) + " lies in no loadable segment of the file" +
            (info.uType == ET_REL
                 ? " (a relocatable object has none: probe the linked executable or library)"
                 : "");
        return false;
    }
    // Both names stay empty, as a raw offset has none; the segment's address and offset are
    // recorded beside it.
    TargetMatch m;
    m.sym.ullOffset = ullOffset;
    m.sym.ullSegVaddr = pSeg->ullVaddr;
    m.sym.ullSegOffset = pSeg->ullOffset;
    const std::string strMachine = ForeignMachine(info);
    if (!strMachine.empty()) {
        res.vecWarnings.push_back(strMachine);
    }
    // Only a warning, like the foreign machine above: the resolution still succeeds, and the
    // caller decides whether to go on.
    if ((pSeg->uFlags & PF_X) == 0) {
        res.vecWarnings.push_back(
            "offset " + Hex(ullOffset) +
            " lies in a segment that is not executable: a probe there cannot fire");
    }
    res.vecMatches.push_back(std::move(m));
    return true;
}

}  // namespace

bool LoadTarget(const TargetRequest& req, FoundFile& file, ElfInfo& info, std::string& strNote,
                ResolveReason& why)
{
    why = ResolveReason();
    TargetFiles files;
    // The true asks for the debug file as well, whatever req.strSymbol holds. The pointer is used
    // only while the local files exists, so what the caller needs is assigned out before
    // returning.
    const TargetFile* pRead = files.Load(req.strFile, req.nPid, req.vecDebugDirs, true, file, why);
    if (pRead == nullptr) {
        return false;
    }
    info = pRead->Info();
    strNote = pRead->DebugNote();
    return true;
}

bool ResolveTarget(const TargetRequest& req, TargetResolution& out, ResolveReason& why)
{
    // Lives for this call only, so nothing read here is reused by the next one; a caller with
    // several targets should pass its own TargetFiles.
    TargetFiles files;
    return ResolveTarget(req, out, why, files);
}

bool ResolveTarget(const TargetRequest& req, TargetResolution& out, ResolveReason& why,
                   TargetFiles& files)
{
    why = ResolveReason();
    why.strFile = req.strFile;
    why.strSymbol = req.strSymbol.empty() ? Hex(req.ullRawOffset) : req.strSymbol;
    TargetResolution res;
    SymbolQuery q;
    // Parsed before the file is loaded, so a malformed symbol is reported even when the file is
    // missing too. An empty strSymbol is what marks a raw offset, and it skips the parse.
    if (!req.strSymbol.empty() && !ParseSymbolQuery(req.strSymbol, q, why.strDetail)) {
        why.eKind = ResolveReason::kBadQuery;
        return false;
    }
    // Load is handed why and may write to it, so the symbol is saved and put back whether or not
    // the load worked.
    const std::string strSymbol = why.strSymbol;
    // A raw offset needs the segments only, no debug file.
    TargetFile* pRead =
        files.Load(req.strFile, req.nPid, req.vecDebugDirs, !req.strSymbol.empty(), res.file, why);
    why.strSymbol = strSymbol;
    if (pRead == nullptr) {
        return false;
    }
    const ElfInfo& info = pRead->Info();
    if (req.strSymbol.empty()) {
        if (!PlaceRawOffset(info, req.ullRawOffset, res, why)) {
            return false;
        }
        out = std::move(res);
        return true;
    }
    if (!pRead->DebugNote().empty()) {
        res.vecNotes.push_back(pRead->DebugNote());
    }
    // A symbol of exactly this name wins over any reading as a glob or C++ name, and the function
    // list is then not asked for at all; kNone stands in as an empty list.
    const std::vector<const ElfSymbol*>& vecNamed = pRead->Named(q.strName);
    static const std::vector<FunctionEntry> kNone;
    const std::vector<FunctionEntry>& vecAll = vecNamed.empty() ? pRead->Functions() : kNone;
    if (vecNamed.empty() && IsGlob(q.strName) && !PrintedName(vecAll, q)) {
        if (!ResolveGlob(req, vecAll, q, res, why)) {
            return false;
        }
    } else if (vecNamed.empty() && ResolveDemangled(*pRead, vecAll, q, res, why)) {
        // found by its C++ name
    } else if (why.eKind != ResolveReason::kNone) {
        // ResolveDemangled found the name but refused it, and its reason must not be replaced by
        // that of the plain lookup. An exact name passes this test too, so it relies on the kind
        // still being kNone after a successful Load.
        return false;
    } else {
        TargetMatch m;
        // Reached with an exact name, or with an empty vecNamed when nothing matched, in which
        // case this call supplies the reason. It gets the text as typed, version and addend
        // included.
        if (!ResolveNamedSymbol(info, vecNamed, req.strSymbol, m.sym, why)) {
            return false;
        }
        // Built from the symbol that was found, not from the request: "foo+4" resolved to version
        // V1 is reported as "foo@V1".
        m.strSymbol = m.sym.strName + (m.sym.strVersion.empty() ? "" : "@" + m.sym.strVersion);
        m.strDemangled = Demangle(m.sym.strName);
        res.vecMatches.push_back(std::move(m));
    }
    for (const TargetMatch& m : res.vecMatches) {
        for (const std::string& str : m.sym.vecWarnings) {
            // Several matches of one glob can carry the same warning, so each text is kept once;
            // notes are appended as they come.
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
