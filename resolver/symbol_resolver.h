#ifndef MOVRA_SYMBOL_RESOLVER_H
#define MOVRA_SYMBOL_RESOLVER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace movra {

struct ResolvedSymbol {
    uint64_t ullOffset = 0;   // file offset to pass as ulFuncOffset (includes +0xN)
    uint64_t ullAddress = 0;  // symbol value (virtual address), before +0xN
    uint64_t ullSize = 0;     // st_size
    uint64_t ullAddend = 0;   // the +0xN part, 0 if none
    std::string strName;      // symbol name as found (without version)
    std::string strVersion;   // version found ("" if none)
    std::string strTable;     // ".dynsym" or ".symtab"
    // the PT_LOAD used: p_vaddr, p_offset
    uint64_t ullSegVaddr = 0, ullSegOffset = 0;
};

// Resolves "SYMBOL", "SYMBOL@VERSION", "SYMBOL@@VERSION", each optionally
// followed by "+0xN" (hex) or "+N" (decimal), to the file offset of the code.
// On failure returns false and sets strError to one line naming FILE and
// SYMBOL (plus a hint where one helps).
bool ResolveSymbol(const std::string& strFile, const std::string& strSymbol, ResolvedSymbol& out,
                   std::string& strError);

// Same, over an ELF image in memory; touches no file system.  strDisplayName
// stands for the file in messages.
bool ResolveSymbolInMemory(const void* pData, size_t nSize, const std::string& strDisplayName,
                           const std::string& strSymbol, ResolvedSymbol& out, std::string& strError);

}  // namespace movra

#endif
