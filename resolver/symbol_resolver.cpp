#include "symbol_resolver.h"

#include "file_access.h"
#include "listed.h"
#include "numbers.h"
#include "symbol_query.h"

#include <elf.h>

#include <vector>

namespace movra {
namespace {

#if defined(__x86_64__)
constexpr unsigned kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kHostMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned kHostMachine = EM_386;
#else
constexpr unsigned kHostMachine = EM_NONE;  // no check
#endif

std::string MachineName(unsigned uMachine)
{
    switch (uMachine) {
    case EM_X86_64:
        return "x86-64";
    case EM_386:
        return "i386";
    case EM_AARCH64:
        return "AArch64";
    case EM_ARM:
        return "ARM";
    case EM_RISCV:
        return "RISC-V";
    case EM_PPC64:
        return "PowerPC64";
    case EM_S390:
        return "s390";
    case EM_MIPS:
        return "MIPS";
    case EM_BPF:
        return "BPF";
    default:
        return "machine " + std::to_string(uMachine);
    }
}

// A plain NAME looks up the default (or unversioned) definition.
bool Matches(const SymbolQuery& q, const ElfSymbol& s)
{
    // For NAME@VERSION a non-default definition is good enough. VersionFits accepts every version
    // for a plain NAME, so the last condition is what keeps "f" from matching an f that exists
    // only as a non-default version.
    return s.strName == q.strName && VersionFits(q, s.strVersion, s.bDefault) &&
           (q.eVersion != SymbolQuery::kPlain || s.bDefault);
}

std::string OffsetText(const ElfInfo& info, uint64_t ullValue)
{
    // Address 0x401136 in a segment with ullVaddr 0x401000 and ullOffset 0x1000 is at file offset
    // 0x1136. The text goes into messages only, so an address without a segment gets words in
    // place of a failure.
    const ElfSegment* pSeg = SegmentOf(info, ullValue);
    return pSeg != nullptr ? Hex(ullValue - pSeg->ullVaddr + pSeg->ullOffset) : "no segment";
}

// One code address per distinct value: the same function in both tables,
// or under an alias, is one definition.
std::vector<const ElfSymbol*> Distinct(const std::vector<const ElfSymbol*>& vec)
{
    // The first entry of each address stays, in input order; later ones are dropped together with
    // their type and table, so OneFunction reads types from the full list instead.
    std::vector<const ElfSymbol*> vecOut;
    for (const ElfSymbol* p : vec) {
        bool bSeen = false;
        for (const ElfSymbol* pOther : vecOut) {
            bSeen = bSeen || pOther->ullValue == p->ullValue;
        }
        if (!bSeen) {
            vecOut.push_back(p);
        }
    }
    return vecOut;
}

bool Fail(ResolveReason& why, ResolveReason::Kind eKind, const std::string& strDetail)
{
    why.eKind = eKind;
    why.strDetail = strDetail;
    return false;
}

// The query's definitions and imports of the name, and the other versions
// present under it, for the hint when nothing matches.
struct Candidates {
    std::vector<const ElfSymbol*> vecDefined, vecUndefined;
    std::string strOthers;
};

Candidates CandidatesOf(const SymbolQuery& q, const std::vector<const ElfSymbol*>& vecNamed)
{
    Candidates c;
    for (const ElfSymbol* pSym : vecNamed) {
        const ElfSymbol& s = *pSym;
        if (s.strName != q.strName) {
            continue;
        }
        // A plain "f" where the file has just a non-default f lands here, and its version is kept
        // for the hint. A mismatch without a version adds nothing.
        if (!Matches(q, s)) {
            if (!s.strVersion.empty() && c.strOthers.find(Spelled(s)) == std::string::npos) {
                AppendListed(c.strOthers, Spelled(s));
            }
            continue;
        }
        (s.bUndefined ? c.vecUndefined : c.vecDefined).push_back(&s);
    }
    return c;
}

// Why nothing defines the name here: an import, or no such symbol (with
// what the file does have).
bool NoDefinition(const ElfInfo& info, const Candidates& c, ResolveReason& why)
{
    if (!c.vecUndefined.empty()) {
        const ElfSymbol& s = *c.vecUndefined.front();
        const std::string strFrom = s.strFromFile.empty() ? "" : " (" + s.strFromFile + ")";
        return Fail(
            why, ResolveReason::kImport,
            "is undefined here, an import from another object; probe the shared library that defines it" +
                strFrom);
    }
    std::string strHint;
    if (!c.strOthers.empty()) {
        strHint = " (versions present: " + c.strOthers + ")";
    } else if (!info.bHasDynsym && !info.bHasSymtab) {
        strHint = " (the file has no symbol table)";
    } else if (!info.bHasSymtab) {
        strHint = " (no .symtab: the file is stripped, only exported symbols can be found)";
    }
    return Fail(why, ResolveReason::kNoSymbol, "no such symbol" + strHint);
}

// The exported definition is what users mean: a static namesake in
// .symtab does not make the name ambiguous, and is passed over.
void ChooseExported(const std::vector<const ElfSymbol*>& vecDefined,
                    std::vector<const ElfSymbol*>& vecChosen,
                    std::vector<const ElfSymbol*>& vecPassedOver)
{
    for (const ElfSymbol* p : vecDefined) {
        if (p->pszTable == std::string(".dynsym")) {
            vecChosen.push_back(p);
        }
    }
    if (vecChosen.empty()) {
        vecChosen = vecDefined;
        return;
    }
    for (const ElfSymbol* p : Distinct(vecDefined)) {
        bool bChosen = false;
        for (const ElfSymbol* pChosen : vecChosen) {
            bChosen = bChosen || pChosen->ullValue == p->ullValue;
        }
        if (!bChosen) {
            vecPassedOver.push_back(p);
        }
    }
}

// The one function the chosen definitions name: not several, not an
// IFUNC, not data.
const ElfSymbol* OneFunction(const ElfInfo& info, const std::vector<const ElfSymbol*>& vecChosen,
                             ResolveReason& why)
{
    const std::vector<const ElfSymbol*> vecDistinct = Distinct(vecChosen);
    if (vecDistinct.size() > 1) {
        std::string strList;
        for (const ElfSymbol* p : vecDistinct) {
            AppendListed(strList, OffsetText(info, p->ullValue) + " (" + p->pszTable + " " +
                                      Spelled(*p) + ", address " + Hex(p->ullValue) + ")");
        }
        Fail(why, ResolveReason::kAmbiguous,
             "several definitions at different offsets: " + strList +
                 "; probe the one you mean by its offset");
        return nullptr;
    }
    const ElfSymbol* pFunc = nullptr;
    for (const ElfSymbol* p : vecChosen) {
        if (p->uType == STT_GNU_IFUNC) {
            Fail(why, ResolveReason::kIfunc,
                 "is an IFUNC (GNU indirect function): its resolver runs only at load "
                 "time; probe the implementation it selects instead");
            return nullptr;
        }
        if (p->uType == STT_FUNC && pFunc == nullptr) {
            pFunc = p;
        }
    }
    if (pFunc == nullptr) {
        Fail(why, ResolveReason::kNotFunction,
             std::string("is not a function (symbol type ") +
                 SymbolTypeName(vecChosen.front()->uType) + ")");
    }
    return pFunc;
}

// The function's segment, with the addend inside the function and the file.
const ElfSegment* SegmentFor(const ElfInfo& info, const ElfSymbol& func, uint64_t ullAddend,
                             ResolveReason& why)
{
    const ElfSegment* pSeg = SegmentOf(info, func.ullValue);
    if (pSeg == nullptr) {
        const std::string strHint =
            info.uType == ET_REL
                ? " (a relocatable object has none: probe the linked executable or library)"
                : "";
        Fail(why, ResolveReason::kPlacement,
             "address " + Hex(func.ullValue) + " is not inside any loadable segment" + strHint);
        return nullptr;
    }
    if (ullAddend != 0 && func.ullSize != 0 && ullAddend >= func.ullSize) {
        Fail(why, ResolveReason::kPlacement,
             "offset +" + Hex(ullAddend) + " lies beyond the end of the function (size " +
                 Hex(func.ullSize) + ")");
        return nullptr;
    }
    if (ullAddend >= pSeg->ullFileSize - (func.ullValue - pSeg->ullVaddr)) {
        Fail(why, ResolveReason::kPlacement,
             "offset +" + Hex(ullAddend) + " lies beyond the end of its segment");
        return nullptr;
    }
    return pSeg;
}

}  // namespace

std::string ForeignMachine(const ElfInfo& info)
{
    if (kHostMachine == EM_NONE || info.uMachine == kHostMachine) {
        return "";
    }
    return "the file holds code for " + MachineName(info.uMachine) + ", not for this machine (" +
           MachineName(kHostMachine) + "): a probe there cannot fire here";
}

bool ResolveSymbolInInfo(const ElfInfo& info, const std::string& strSymbol, ResolvedSymbol& out,
                         ResolveReason& why)
{
    SymbolQuery q;
    if (!ParseSymbolQuery(strSymbol, q, why.strDetail)) {
        why.eKind = ResolveReason::kBadQuery;
        return false;
    }
    // Entries of every version are gathered, since CandidatesOf needs the ones that do not fit for
    // its hint. The comparison is literal: a glob character in the name matches only itself.
    std::vector<const ElfSymbol*> vecNamed;
    for (const ElfSymbol& s : info.vecSymbols) {
        if (s.strName == q.strName) {
            vecNamed.push_back(&s);
        }
    }
    return ResolveNamedSymbol(info, vecNamed, strSymbol, out, why);
}

bool ResolveNamedSymbol(const ElfInfo& info, const std::vector<const ElfSymbol*>& vecNamed,
                        const std::string& strSymbol, ResolvedSymbol& out, ResolveReason& why)
{
    SymbolQuery q;
    std::string strBad;
    if (!ParseSymbolQuery(strSymbol, q, strBad)) {
        return Fail(why, ResolveReason::kBadQuery, strBad);
    }
    const Candidates c = CandidatesOf(q, vecNamed);
    if (c.vecDefined.empty()) {
        return NoDefinition(info, c, why);
    }
    std::vector<const ElfSymbol*> vecChosen, vecPassedOver;
    ChooseExported(c.vecDefined, vecChosen, vecPassedOver);
    const ElfSymbol* pFunc = OneFunction(info, vecChosen, why);
    if (pFunc == nullptr) {
        return false;
    }
    const ElfSegment* pSeg = SegmentFor(info, *pFunc, q.ullAddend, why);
    if (pSeg == nullptr) {
        return false;
    }

    ResolvedSymbol r;
    r.ullOffset = pSeg->ullOffset + (pFunc->ullValue - pSeg->ullVaddr) + q.ullAddend;
    r.ullAddress = pFunc->ullValue;
    r.ullSize = pFunc->ullSize;
    r.ullAddend = q.ullAddend;
    r.strName = q.strName;
    r.strVersion = pFunc->strVersion;
    r.strTable = pFunc->pszTable;
    r.uBind = pFunc->uBind;
    r.ullSegVaddr = pSeg->ullVaddr;
    r.ullSegOffset = pSeg->ullOffset;
    const std::string strMachine = ForeignMachine(info);
    if (!strMachine.empty()) {
        r.vecWarnings.push_back(strMachine);
    }
    if (!(pSeg->uFlags & PF_X)) {
        r.vecWarnings.push_back(
            "address " + Hex(pFunc->ullValue) +
            " lies in a segment that is not executable: a probe there cannot fire");
    }
    for (const ElfSymbol* p : vecPassedOver) {
        r.vecNotes.push_back(std::string(p->uBind == STB_LOCAL ? "a local" : "a") +
                             " namesake in " + p->pszTable + " at offset " +
                             OffsetText(info, p->ullValue) + " (address " + Hex(p->ullValue) +
                             ") was passed over: the exported definition wins");
    }
    out = std::move(r);
    why.eKind = ResolveReason::kNone;
    why.strDetail.clear();
    return true;
}

bool LoadElfFile(const std::string& strFile, ElfInfo& info, std::string& strError)
{
    MappedFile file;
    // ReadElf runs only after a successful Open, so strError comes from the step that failed. The
    // mapping is local to this call: whatever info keeps must not point into it.
    return file.Open(strFile, strError) && ReadElf(file.Data(), file.Size(), info, strError);
}

bool LoadElfFile(int nFd, ElfInfo& info, std::string& strError)
{
    MappedFile file;
    return file.Open(nFd, strError) && ReadElf(file.Data(), file.Size(), info, strError);
}

bool ResolveSymbolInMemory(const void* pData, size_t nSize, const std::string& strDisplayName,
                           const std::string& strSymbol, ResolvedSymbol& out, std::string& strError)
{
    // libelf may convert data in place, and the caller's image is const.
    std::vector<char> vecCopy(static_cast<const char*>(pData),
                              static_cast<const char*>(pData) + (pData ? nSize : 0));
    ResolveReason why{ResolveReason::kNone, strDisplayName, strSymbol, ""};
    ElfInfo info;
    SymbolQuery q;
    // A malformed argument is reported before anything is read.
    if (!ParseSymbolQuery(strSymbol, q, why.strDetail)) {
        why.eKind = ResolveReason::kBadQuery;
    } else if (!ReadElf(vecCopy.data(), vecCopy.size(), info, why.strDetail)) {
        why.eKind = ResolveReason::kFile;
    } else {
        ResolveSymbolInInfo(info, strSymbol, out, why);
    }
    strError = FormatReason(why.eKind == ResolveReason::kNone ? ResolveReason() : why);
    return why.eKind == ResolveReason::kNone;
}

bool ResolveSymbol(const std::string& strFile, const std::string& strSymbol, ResolvedSymbol& out,
                   std::string& strError)
{
    ResolveReason why{ResolveReason::kNone, strFile, strSymbol, ""};
    ElfInfo info;
    SymbolQuery q;
    // Checked before the file is opened, so a malformed symbol is reported as such even when the
    // file is missing too. q serves only this check; ResolveSymbolInInfo parses the text again.
    if (!ParseSymbolQuery(strSymbol, q, why.strDetail)) {
        why.eKind = ResolveReason::kBadQuery;
    } else if (!LoadElfFile(strFile, info, why.strDetail)) {
        why.eKind = ResolveReason::kFile;
    } else {
        ResolveSymbolInInfo(info, strSymbol, out, why);
    }
    strError = FormatReason(why.eKind == ResolveReason::kNone ? ResolveReason() : why);
    return why.eKind == ResolveReason::kNone;
}

}  // namespace movra
