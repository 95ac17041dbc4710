#include "function_list.h"

#include "demangle.h"

#include <elf.h>
#include <fnmatch.h>

#include <algorithm>
#include <map>
#include <set>

namespace movra {
namespace {

// An import's type says little (a weak one is often NOTYPE); data is OBJECT.
bool IsFunction(const ElfSymbol& s)
{
    return s.uType == STT_FUNC || s.uType == STT_GNU_IFUNC ||
           (s.bUndefined && s.uType == STT_NOTYPE);
}

// A .symtab entry (a debug file's, say) for what .dynsym exports under a
// version: the exported spelling is the one to list.
bool ExportedElsewhere(const ElfSymbol& s, const std::vector<const ElfSymbol*>& vecNamed)
{
    if (s.pszTable != std::string(".symtab") || !s.strVersion.empty()) {
        return false;
    }
    for (const ElfSymbol* p : vecNamed) {
        if (p->pszTable == std::string(".dynsym") && p->ullValue == s.ullValue &&
            !p->strVersion.empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<FunctionEntry> ListFunctions(const ElfInfo& info)
{
    std::map<std::string, std::vector<const ElfSymbol*>> mapNamed;
    // An IFUNC's value is the address of its resolver.
    std::map<uint64_t, std::string> mapResolved;
    for (const ElfSymbol& s : info.vecSymbols) {
        mapNamed[s.strName].push_back(&s);
        if (s.uType == STT_GNU_IFUNC && !s.bUndefined) {
            mapResolved.emplace(s.ullValue, Spelled(s));
        }
    }
    std::vector<FunctionEntry> vec;
    std::set<std::string> setSeen;
    for (const auto& [strName, vecNamed] : mapNamed) {
        for (const ElfSymbol* p : vecNamed) {
            if (!IsFunction(*p) || ExportedElsewhere(*p, vecNamed) ||
                !setSeen.insert(Spelled(*p)).second) {
                continue;
            }
            FunctionEntry e;
            e.strSymbol = Spelled(*p);
            e.strName = p->strName;
            e.strVersion = p->strVersion;
            e.bDefault = p->bDefault;
            e.strDemangled = Demangle(p->strName);
            e.strTable = p->pszTable;
            ResolveReason why;
            if (ResolveNamedSymbol(info, vecNamed, e.strSymbol, e.sym, why)) {
                e.strTable = e.sym.strTable;
                const auto it = mapResolved.find(e.sym.ullAddress);
                if (it != mapResolved.end()) {
                    e.eKind = FunctionEntry::kResolver;
                    e.strIfunc = it->second;
                }
            } else if (why.eKind == ResolveReason::kImport) {
                e.eKind = FunctionEntry::kImport;
            } else if (why.eKind == ResolveReason::kIfunc) {
                e.eKind = FunctionEntry::kIfunc;
            } else if (why.eKind == ResolveReason::kAmbiguous) {
                e.eKind = FunctionEntry::kAmbiguous;
            } else {
                continue;  // nothing a probe could use: no segment holds it
            }
            e.why = why;
            vec.push_back(std::move(e));
        }
    }
    std::sort(vec.begin(), vec.end(), [](const FunctionEntry& a, const FunctionEntry& b) {
        return a.strSymbol < b.strSymbol;
    });
    return vec;
}

bool MatchesGlob(const FunctionEntry& entry, const std::string& strGlob)
{
    // A name as printed matches itself, though it holds '[' or '*' (a
    // clone's "[clone .isra.0]", "operator[]").
    auto match = [&](const std::string& str) {
        return !str.empty() && (str == strGlob || fnmatch(strGlob.c_str(), str.c_str(), 0) == 0);
    };
    return match(entry.strSymbol) || match(entry.strName) || match(entry.strDemangled) ||
           match(WithoutParameters(entry.strDemangled));
}

const char* KindName(FunctionEntry::Kind eKind)
{
    switch (eKind) {
    case FunctionEntry::kFunction:
        return "function";
    case FunctionEntry::kIfunc:
        return "ifunc";
    case FunctionEntry::kImport:
        return "import";
    case FunctionEntry::kAmbiguous:
        return "ambiguous";
    case FunctionEntry::kResolver:
        return "resolver";
    }
    return "";
}

bool HasOffset(const FunctionEntry& entry)
{
    return entry.eKind == FunctionEntry::kFunction || entry.eKind == FunctionEntry::kResolver;
}

}  // namespace movra
