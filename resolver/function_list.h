// Every function name of a file that `offset` takes, once each, with what
// `offset` says about it: an offset, or why there is none (an IFUNC, an
// import, several static definitions).  What `symbols` lists and what a
// glob or a C++ name in a probe target matches.
#ifndef MOVRA_RESOLVER_FUNCTION_LIST_H
#define MOVRA_RESOLVER_FUNCTION_LIST_H

#include "elf_reader.h"
#include "symbol_resolver.h"

#include <string>
#include <vector>

namespace movra {

struct FunctionEntry {
    enum Kind { kFunction, kIfunc, kImport, kAmbiguous };
    std::string strSymbol;     // NAME, NAME@VERSION or NAME@@VERSION: what `offset` takes
    std::string strName;
    std::string strVersion;
    bool bDefault = true;
    std::string strDemangled;  // "" for a name that is not mangled C++
    std::string strTable;      // where the definition (or import) was found
    Kind eKind = kFunction;
    ResolvedSymbol sym;        // kFunction: exactly what `offset FILE strSymbol` finds
    ResolveReason why;         // the others: what `offset` says instead
};

// Sorted by strSymbol.
std::vector<FunctionEntry> ListFunctions(const ElfInfo& info);

// A shell-style glob (fnmatch) against the symbol as `offset` takes it, its
// bare name, its demangled name and that name without its parameters.
bool MatchesGlob(const FunctionEntry& entry, const std::string& strGlob);

const char* KindName(FunctionEntry::Kind eKind);

}  // namespace movra

#endif
