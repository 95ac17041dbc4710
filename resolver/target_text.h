// FILE:SYMBOL[+N] or FILE:0xOFFSET as text, split into its parts: the probe
// target grammar that `run --uprobe` and the library's EnableUprobe() share.
#ifndef MOVRA_RESOLVER_TARGET_TEXT_H
#define MOVRA_RESOLVER_TARGET_TEXT_H

#include <cstdint>
#include <string>

namespace movra {

enum class TargetTextFault {
    kNone,
    kNoFile,     // no FILE before the ':'
    kNoWhere,    // nothing after the ':'
    kBadOffset,  // 0x... that is no 64-bit number; detail: the text
    kNoSymbol,   // "+N" with no SYMBOL before it
    kBadSymbol,  // detail: why the symbol does not parse
};

struct TargetText {
    std::string strFile;
    std::string strSymbol;   // as given, already checked; empty for a raw offset
    uint64_t ullOffset = 0;  // the raw offset; 0 with a symbol
};

struct TargetTextError {
    TargetTextFault fault = TargetTextFault::kNone;
    std::string strDetail;
};

// Directory names may hold ':'; C++ names hold "::" but no '/', so FILE
// ends at the first lone ':' after its last '/'.
bool ParseTargetText(const std::string& strText, TargetText& out, TargetTextError& error);

}  // namespace movra

#endif
