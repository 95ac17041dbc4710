// FILE:SYMBOL or FILE:0xOFFSET to the file and offsets a probe goes to: the
// one resolution that `offset`, `symbols` and `run` share.
#ifndef MOVRA_RESOLVER_PROBE_TARGET_H
#define MOVRA_RESOLVER_PROBE_TARGET_H

#include "file_search.h"
#include "symbol_resolver.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace movra {

struct TargetRequest {
    std::string strFile;      // a path or a bare name
    std::string strSymbol;    // SYMBOL[@VERSION][+N]; empty for a raw offset
    uint64_t ullRawOffset = 0;
    int nPid = -1;            // > 0: as that process sees files
};

struct TargetMatch {
    std::string strSymbol;  // the symbol as found, with @VERSION where versioned
    ResolvedSymbol sym;
};

struct TargetResolution {
    FoundFile file;
    std::vector<TargetMatch> vecMatches;  // one per probe to place
    // Why a probe here could not fire (foreign machine, code outside any
    // executable segment); `offset` warns, `run` refuses.
    std::vector<std::string> vecWarnings;
    std::vector<std::string> vecNotes;    // for verbose output
};

// strError is one line that names the file and the symbol.
bool ResolveTarget(const TargetRequest& req, TargetResolution& out, std::string& strError);

}  // namespace movra

#endif
