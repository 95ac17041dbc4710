// The grammar of a symbol argument, shared by `offset`, `symbols` and
// `run --uprobe`: NAME, NAME@VERSION or NAME@@VERSION, then optionally
// +0xHEX or +DECIMAL.  NAME may be a mangled or demangled C++ name or a
// shell-style glob.
#ifndef MOVRA_RESOLVER_SYMBOL_QUERY_H
#define MOVRA_RESOLVER_SYMBOL_QUERY_H

#include <cstdint>
#include <string>

namespace movra {

struct SymbolQuery {
    enum Version { kPlain, kAnyVersion, kDefaultVersion };
    std::string strName;     // before any '@'
    std::string strVersion;  // after '@' or '@@'
    Version eVersion = kPlain;
    bool bHasAddend = false;
    uint64_t ullAddend = 0;
};

// On failure strWhy says what is wrong, without naming the text.
bool ParseSymbolQuery(const std::string& strText, SymbolQuery& out, std::string& strWhy);

// Whether a definition of strVersion (bDefault: its default one) answers
// NAME@VERSION (any of VERSION) or NAME@@VERSION (the default one only).  A
// plain NAME says nothing of the version: this is true for every one.
bool VersionFits(const SymbolQuery& q, const std::string& strVersion, bool bDefault);

// True when the name holds a glob character (*, ? or [).
bool IsGlob(const std::string& strName);

}  // namespace movra

#endif
