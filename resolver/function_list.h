// Every function name of a file that `offset` takes, once each, with what
// `offset` says about it: an offset, or why there is none (an IFUNC, an
// import, several static definitions).  The resolver an IFUNC's value
// points at is code, but runs only at load: it is named as such.  What `symbols` lists and what a
// glob or a C++ name in a probe target matches.
#ifndef MOVRA_RESOLVER_FUNCTION_LIST_H
#define MOVRA_RESOLVER_FUNCTION_LIST_H

#include "elf_reader.h"
#include "symbol_resolver.h"

#include <string>
#include <vector>

namespace movra {

struct FunctionEntry {
    // kResolver: a function that an IFUNC's value points at.  It has an
    // offset, but a glob leaves it out: only its own name probes it.
    enum Kind { kFunction, kIfunc, kImport, kAmbiguous, kResolver };
    std::string strSymbol;  // NAME, NAME@VERSION or NAME@@VERSION: what `offset` takes
    std::string strName;
    std::string strVersion;
    bool bDefault = true;
    std::string strDemangled;  // "" for a name that is not mangled C++
    std::string strTable;      // where the definition (or import) was found
    Kind eKind = kFunction;
    ResolvedSymbol sym;    // kFunction, kResolver: exactly what `offset FILE strSymbol` finds
    std::string strIfunc;  // kResolver: the IFUNC whose resolver this is
    ResolveReason why;     // the others: what `offset` says instead
};

// Sorted by strSymbol.
std::vector<FunctionEntry> ListFunctions(const ElfInfo& info);

// A shell-style glob (fnmatch) against the symbol as `offset` takes it, its
// bare name, its demangled name and that name without its parameters.
bool MatchesGlob(const FunctionEntry& entry, const std::string& strGlob);

const char* KindName(FunctionEntry::Kind eKind);

// Whether `offset` gives the entry an offset: a function, or an IFUNC's resolver.
bool HasOffset(const FunctionEntry& entry);

}  // namespace movra

#endif
