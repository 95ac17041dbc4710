// Symbol name to uprobe file offset.
#ifndef MOVRA_SYMBOL_RESOLVER_H
#define MOVRA_SYMBOL_RESOLVER_H

#include "elf_reader.h"
#include "resolve_reason.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace movra {

struct ResolvedSymbol {
    uint64_t ullOffset = 0;   // file offset to pass as ulFuncOffset (includes +0xN)
    uint64_t ullAddress = 0;  // symbol value (virtual address), before +0xN
    uint64_t ullSize = 0;     // st_size
    uint64_t ullAddend = 0;   // the +0xN part, 0 if none
    std::string strName;      // symbol name as found (without version)
    std::string strVersion;   // version found ("" if none)
    std::string strTable;     // ".dynsym" or ".symtab"
    unsigned uBind = 0;       // the definition's STB_*
    // the PT_LOAD used: p_vaddr, p_offset
    uint64_t ullSegVaddr = 0, ullSegOffset = 0;
    // A probe here could not fire on this machine: a foreign architecture,
    // a segment that is not executable.  `offset` warns, `run` refuses.
    std::vector<std::string> vecWarnings;
    // Worth a word in verbose output: namesakes that were passed over.
    std::vector<std::string> vecNotes;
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
                           const std::string& strSymbol, ResolvedSymbol& out,
                           std::string& strError);

// Same, over an image already read; why gets its kind and detail, and the
// caller names the file and the symbol.
bool ResolveSymbolInInfo(const ElfInfo& info, const std::string& strSymbol, ResolvedSymbol& out,
                         ResolveReason& why);

// The same, given the entries of info named like the query (any version),
// so that a caller resolving many names indexes the table once.
bool ResolveNamedSymbol(const ElfInfo& info, const std::vector<const ElfSymbol*>& vecNamed,
                        const std::string& strSymbol, ResolvedSymbol& out, ResolveReason& why);

// Loads strFile into info; strError says why not (without the file name).
bool LoadElfFile(const std::string& strFile, ElfInfo& info, std::string& strError);
// The same from a descriptor open for reading, which stays the caller's.
bool LoadElfFile(int nFd, ElfInfo& info, std::string& strError);

// Why a probe in this file could not fire here ("" when it can): another
// machine's code.
std::string ForeignMachine(const ElfInfo& info);

}  // namespace movra

#endif
