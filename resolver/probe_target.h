// FILE:SYMBOL or FILE:0xOFFSET to the file and offsets a probe goes to: the
// one resolution that `offset`, `symbols` and `run` share.  SYMBOL may be a
// name as `offset` takes it, a demangled C++ name (with or without its
// parameter list), or a shell-style glob over either.
#ifndef MOVRA_RESOLVER_PROBE_TARGET_H
#define MOVRA_RESOLVER_PROBE_TARGET_H

#include "file_search.h"
#include "resolve_reason.h"
#include "symbol_resolver.h"
#include "target_files.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace movra {

struct TargetRequest {
    std::string strFile;    // a path or a bare name
    std::string strSymbol;  // SYMBOL[@VERSION][+N]; empty for a raw offset
    uint64_t ullRawOffset = 0;
    int nPid = -1;                          // > 0: as that process sees files
    size_t nMaxMatches = 0;                 // a glob matching more is refused; 0: no limit
    std::vector<std::string> vecDebugDirs;  // empty: the standard ones
};

struct TargetMatch {
    std::string strSymbol;     // as `offset` takes it, with @VERSION where versioned
    std::string strDemangled;  // "" for C names
    ResolvedSymbol sym;
};

struct TargetResolution {
    FoundFile file;
    std::vector<TargetMatch> vecMatches;  // one per probe to place
    // Why a probe here could not fire (foreign machine, code or a raw offset
    // outside any executable segment); `offset` warns, `run` refuses.
    std::vector<std::string> vecWarnings;
    // For verbose output: namesakes passed over, IFUNCs and imports a glob
    // skipped, the debug file used.
    std::vector<std::string> vecNotes;
};

// Finds strFile (as LocateFile) and reads it, with the .symtab of its debug
// file when it is stripped; why names the file, strNote says which debug
// file was used ("" for none).
bool LoadTarget(const TargetRequest& req, FoundFile& file, ElfInfo& info, std::string& strNote,
                ResolveReason& why);

// why names the file and the symbol (or the raw offset).  Prints nothing.
bool ResolveTarget(const TargetRequest& req, TargetResolution& out, ResolveReason& why);
// The same, reading each file once for all the targets resolved through
// files, and attaching through the one descriptor files holds for it.
bool ResolveTarget(const TargetRequest& req, TargetResolution& out, ResolveReason& why,
                   TargetFiles& files);

}  // namespace movra

#endif
