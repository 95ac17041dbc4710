// Reads what the resolver needs from an ELF image in memory into plain
// data: symbols with their versions, loadable segments, the header fields
// and the pointers to a separate debug file.  No file system, no kernel:
// this is what the fuzz target exercises.
#ifndef MOVRA_RESOLVER_ELF_READER_H
#define MOVRA_RESOLVER_ELF_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace movra {

struct ElfSymbol {
    std::string strName;        // without any version
    std::string strVersion;     // "" when unversioned
    std::string strFromFile;    // the providing object, for a versioned import
    const char* pszTable = "";  // ".dynsym" or ".symtab"
    bool bDefault = true;       // default (or unversioned) definition
    bool bUndefined = false;
    unsigned uType = 0;  // STT_*
    unsigned uBind = 0;  // STB_*
    uint64_t ullValue = 0;
    uint64_t ullSize = 0;
};

// NAME, NAME@VERSION or NAME@@VERSION: how `offset` and `symbols` spell it.
std::string Spelled(const ElfSymbol& s);

struct ElfSegment {
    uint64_t ullVaddr = 0, ullOffset = 0, ullFileSize = 0, ullMemSize = 0;
    uint32_t uFlags = 0;  // PF_*
};

struct ElfInfo {
    unsigned uClass = 0;    // ELFCLASS32 / ELFCLASS64
    unsigned uType = 0;     // ET_*
    unsigned uMachine = 0;  // EM_*
    size_t nFileSize = 0;
    bool bHasDynsym = false;
    bool bHasSymtab = false;
    std::vector<ElfSymbol> vecSymbols;  // .dynsym entries first, then .symtab
    std::vector<ElfSegment> vecLoads;   // PT_LOAD inside the file, in order
    std::string strBuildId;             // lower-case hex, "" if none
    std::string strDebugLink;           // .gnu_debuglink file name
    uint32_t uDebugLinkCrc = 0;
};

// strWhy, on failure: "not an ELF file", "not an ELF file (it is empty)",
// "not an ELF file (it is an ar archive)" or "truncated or malformed ELF
// file: WHAT", with libelf's own words where it gives them.  libelf may
// write into pImage.
bool ReadElf(char* pImage, size_t nSize, ElfInfo& out, std::string& strWhy);

// The PT_LOAD whose file-backed part holds ullAddr, executable segments
// first; nullptr when none does.
const ElfSegment* SegmentOf(const ElfInfo& info, uint64_t ullAddr);

// "FUNC", "OBJECT", "IFUNC", ...
const char* SymbolTypeName(unsigned uType);

}  // namespace movra

#endif
