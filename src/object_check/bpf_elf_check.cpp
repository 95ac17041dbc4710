#include "bpf_elf_check.h"

#include "btf_check.h"

#include <gelf.h>
#include <libelf.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace movra {
namespace {

// Ends the libelf descriptor on every return path. The image under it is not freed and has to
// outlive it.
struct ElfCloser {
    void operator()(Elf* p) const { elf_end(p); }
};
using ElfPtr = std::unique_ptr<Elf, ElfCloser>;

// Returns false so that a check can set its reason and leave in one statement.
bool Fail(std::string& strError, const std::string& strWhy)
{
    strError = strWhy;
    return false;
}

// ": why", when libelf says why.
std::string LibelfError()
{
    // elf_errno() clears the pending error as it reads it, so the code is fetched once and kept.
    const int nErr = elf_errno();
    const char* psz = nErr != 0 ? elf_errmsg(nErr) : nullptr;
    return psz != nullptr ? std::string(": ") + psz : "";
}

// Symbols: names inside their string table, section indexes that exist.
bool CheckSymbols(Elf* pElf, Elf_Scn* pScn, const GElf_Shdr& shdr, size_t nSections,
                  size_t& nSymbols, std::string& strError)
{
    Elf_Data* pData = elf_getdata(pScn, nullptr);
    if (pData == nullptr || shdr.sh_entsize != sizeof(Elf64_Sym)) {
        return Fail(strError, "malformed symbol table");
    }
    nSymbols = pData->d_size / sizeof(Elf64_Sym);
    if (shdr.sh_link == 0 || shdr.sh_link >= nSections || nSymbols > INT_MAX) {
        return Fail(strError, "malformed symbol table");
    }
    for (size_t i = 1; i < nSymbols; ++i) {
        GElf_Sym sym;
        if (gelf_getsym(pData, static_cast<int>(i), &sym) == nullptr) {
            return Fail(strError, "malformed symbol " + std::to_string(i));
        }
        if (sym.st_name != 0 && elf_strptr(pElf, shdr.sh_link, sym.st_name) == nullptr) {
            return Fail(strError,
                        "symbol " + std::to_string(i) + " has its name outside the string table");
        }
        if (sym.st_shndx != SHN_UNDEF && sym.st_shndx < SHN_LORESERVE &&
            sym.st_shndx >= nSections) {
            return Fail(strError,
                        "symbol " + std::to_string(i) + " refers to a section that does not exist");
        }
    }
    return true;
}

// Relocations: symbols that exist, in the one symbol table libbpf reads,
// whatever sh_link says.  A target of 0, the null section, is one libbpf
// skips.
bool CheckRelocations(Elf_Scn* pScn, const GElf_Shdr& shdr, size_t nSections, size_t nSymbols,
                      std::string& strError)
{
    Elf_Data* pData = elf_getdata(pScn, nullptr);
    if (pData == nullptr || shdr.sh_entsize != sizeof(Elf64_Rel) || shdr.sh_info >= nSections) {
        return Fail(strError, "malformed relocation section");
    }
    const size_t nCount = pData->d_size / sizeof(Elf64_Rel);
    for (size_t i = 0; i < nCount && i <= INT_MAX; ++i) {
        GElf_Rel rel;
        if (gelf_getrel(pData, static_cast<int>(i), &rel) == nullptr ||
            GELF_R_SYM(rel.r_info) >= nSymbols) {
            return Fail(strError, "a relocation refers to a symbol that does not exist");
        }
    }
    return true;
}

bool CheckImage(char* pImage, size_t nSize, std::string& strError)
{
    if (nSize == 0) {
        return Fail(strError, "not an ELF file (it is empty)");
    }
    static const bool bLibelfReady = elf_version(EV_CURRENT) != EV_NONE;
    if (!bLibelfReady) {
        return Fail(strError, "libelf refuses to initialise");
    }
    ElfPtr pElf(elf_memory(pImage, nSize));
    if (!pElf || elf_kind(pElf.get()) != ELF_K_ELF) {
        return Fail(strError, "not an ELF file");
    }
    const char* pszIdent = elf_getident(pElf.get(), nullptr);
    if (pszIdent == nullptr || pszIdent[EI_CLASS] != ELFCLASS64 ||
        pszIdent[EI_DATA] != ELFDATA2LSB) {
        return Fail(strError, "not a 64-bit little-endian ELF file");
    }
    GElf_Ehdr ehdr;
    if (gelf_getehdr(pElf.get(), &ehdr) == nullptr) {
        return Fail(strError, "malformed ELF header" + LibelfError());
    }
    // Older LLVM wrote no machine at all, and libbpf takes that.
    if (ehdr.e_machine != EM_BPF && ehdr.e_machine != EM_NONE) {
        return Fail(strError, "not a BPF object (ELF machine " + std::to_string(ehdr.e_machine) +
                                  ", not EM_BPF)");
    }
    if (ehdr.e_type != ET_REL) {
        return Fail(strError, "not a BPF object file (not a relocatable ELF object)");
    }
    if (ehdr.e_shoff == 0 || ehdr.e_shoff > nSize ||
        (nSize - ehdr.e_shoff) / sizeof(Elf64_Shdr) < ehdr.e_shnum) {
        return Fail(strError, "the section header table lies outside the file");
    }
    size_t nSections = 0, nNames = 0;
    if (ehdr.e_shentsize != sizeof(Elf64_Shdr) || elf_getshdrnum(pElf.get(), &nSections) != 0 ||
        elf_getshdrstrndx(pElf.get(), &nNames) != 0) {
        return Fail(strError, "malformed section header table" + LibelfError());
    }
    if (nSections == 0 || (nSize - ehdr.e_shoff) / sizeof(Elf64_Shdr) < nSections) {
        return Fail(strError, "the section header table lies outside the file");
    }
    if (nNames == 0 || nNames >= nSections) {
        return Fail(strError, "no section name table");
    }
    size_t nSymtab = 0, nSymbols = 0;
    std::vector<Elf_Scn*> relocations;
    Elf_Scn* pScn = nullptr;
    while ((pScn = elf_nextscn(pElf.get(), pScn)) != nullptr) {
        GElf_Shdr shdr;
        if (gelf_getshdr(pScn, &shdr) == nullptr) {
            return Fail(strError, "malformed section header" + LibelfError());
        }
        const size_t nIndex = elf_ndxscn(pScn);
        if (elf_strptr(pElf.get(), nNames, shdr.sh_name) == nullptr) {
            return Fail(strError, "section " + std::to_string(nIndex) +
                                      " has its name outside the name table");
        }
        if (shdr.sh_type != SHT_NOBITS &&
            (shdr.sh_offset > nSize || shdr.sh_size > nSize - shdr.sh_offset)) {
            return Fail(strError, "section " + std::to_string(nIndex) + " lies outside the file");
        }
        if (shdr.sh_link >= nSections) {
            return Fail(strError, "section " + std::to_string(nIndex) +
                                      " links to a section that does not exist");
        }
        if (std::strcmp(elf_strptr(pElf.get(), nNames, shdr.sh_name), ".BTF") == 0) {
            Elf_Data* pData = shdr.sh_type != SHT_NOBITS ? elf_rawdata(pScn, nullptr) : nullptr;
            if (pData == nullptr) {
                return Fail(strError, "malformed BTF section");
            }
            if (!CheckBtfSection(pData->d_buf, pData->d_size, strError)) {
                return false;
            }
        }
        if (shdr.sh_type == SHT_SYMTAB) {
            if (nSymtab != 0) {
                return Fail(strError, "more than one symbol table");
            }
            nSymtab = nIndex;
            if (!CheckSymbols(pElf.get(), pScn, shdr, nSections, nSymbols, strError)) {
                return false;
            }
        } else if (shdr.sh_type == SHT_REL) {
            relocations.push_back(pScn);
        }
        // libbpf skips SHT_RELA sections unread, as any section it has no use for.
    }
    if (nSymtab == 0) {
        return Fail(strError,
                    "no symbol table (a BPF object needs one to name its programs and maps)");
    }
    for (Elf_Scn* pRel : relocations) {
        GElf_Shdr shdr;
        if (gelf_getshdr(pRel, &shdr) == nullptr ||
            !CheckRelocations(pRel, shdr, nSections, nSymbols, strError)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CheckBpfElfImage(const void* pData, std::size_t nSize, std::string& strError)
{
    // libelf may convert data in place, and the caller's image is const.
    std::vector<char> copy(static_cast<const char*>(pData),
                           static_cast<const char*>(pData) + (pData != nullptr ? nSize : 0));
    // A null pData gives an empty copy whatever nSize says, and is reported as an empty file.
    return CheckImage(copy.data(), copy.size(), strError);
}

// Spares the copy for a caller whose buffer is writable; libelf works on that buffer directly and
// may change it.
bool CheckBpfElfImageInPlace(char* pImage, std::size_t nSize, std::string& strError)
{
    return CheckImage(pImage, nSize, strError);
}

}  // namespace movra
