#include "elf_reader.h"

#include <gelf.h>
#include <libelf.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>

namespace movra {
namespace {

// Lets unique_ptr end the libelf handle on every way out, including a thrown Malformed.
struct ElfCloser {
    void operator()(Elf* p) const { elf_end(p); }
};
using ElfPtr = std::unique_ptr<Elf, ElfCloser>;

// It has no standard exception base, so a handler for std::exception would not catch it; ReadElf
// catches it by its own type.
struct Malformed {
    std::string strWhat;
};

// Fetches libelf's most recent error, so call it right after the failing call, before another one
// can replace the message.
std::string LibelfSays()
{
    const char* psz = elf_errmsg(-1);
    return psz != nullptr && *psz != '\0' ? psz : "libelf gives no reason";
}

struct VersionName {
    std::string strName;
    std::string strFile;  // for needed versions: the object that provides it
};

class Reader {
public:
    Reader(Elf* pElf, size_t nSize, size_t nSections)
        : m_pElf(pElf),
          m_nSize(nSize),
          m_nSections(nSections)
    {}

    bool Inside(uint64_t ullOffset, uint64_t ullSize) const
    {
        // Subtracting avoids overflow. With 100 bytes, offset 90 and size 2^64-1, the sum would
        // wrap to 89 and pass; here only 10 bytes remain and the range is refused.
        return ullOffset <= m_nSize && ullSize <= m_nSize - ullOffset;
    }

    // The section's header, if its contents lie inside the image.
    bool Header(Elf_Scn* pScn, GElf_Shdr& shdr) const
    {
        if (gelf_getshdr(pScn, &shdr) == nullptr) {
            return false;
        }
        // A NOBITS section such as .bss takes no room in the file, so its offset and size need not
        // fit.
        return shdr.sh_type == SHT_NOBITS || Inside(shdr.sh_offset, shdr.sh_size);
    }

    Elf_Data* Data(Elf_Scn* pScn) const
    {
        Elf_Data* pData = elf_getdata(pScn, nullptr);
        // A section without bytes can have a descriptor with a null buffer; callers get null for
        // both cases and need one test.
        return pData != nullptr && pData->d_buf != nullptr ? pData : nullptr;
    }

    const char* String(size_t nStrSection, size_t nOffset) const
    {
        // Index 0 is the reserved null section, meaning no string table. Callers must also expect
        // null for a bad offset.
        if (nStrSection == 0 || nStrSection >= m_nSections) {
            return nullptr;
        }
        return elf_strptr(m_pElf, nStrSection, nOffset);
    }

    std::string SectionName(Elf_Scn* pScn) const
    {
        size_t nStrIndex = 0;
        GElf_Shdr shdr;
        const char* psz = nullptr;
        if (elf_getshdrstrndx(m_pElf, &nStrIndex) == 0 && gelf_getshdr(pScn, &shdr) != nullptr) {
            psz = String(nStrIndex, shdr.sh_name);
        }
        // A section whose name cannot be read is shown by its index, such as "#5", so error
        // messages can still point to it.
        return psz != nullptr ? psz : "#" + std::to_string(elf_ndxscn(pScn));
    }

    Elf* Handle() const { return m_pElf; }

private:
    Elf* m_pElf;
    size_t m_nSize;
    size_t m_nSections;
};

// Version index -> name, from .gnu.version_d and .gnu.version_r.
std::map<unsigned, VersionName> ReadVersionNames(const Reader& rd)
{
    std::map<unsigned, VersionName> mapNames;
    Elf_Scn* pScn = nullptr;
    while ((pScn = elf_nextscn(rd.Handle(), pScn)) != nullptr) {
        GElf_Shdr shdr;
        if (!rd.Header(pScn, shdr) ||
            (shdr.sh_type != SHT_GNU_verdef && shdr.sh_type != SHT_GNU_verneed)) {
            continue;
        }
        Elf_Data* pData = rd.Data(pScn);
        if (pData == nullptr) {
            continue;
        }
        const size_t nLimit =
            pData->d_size < static_cast<size_t>(INT_MAX) ? pData->d_size : INT_MAX;
        // Every step moves forward by a non-zero amount, so the walks end.
        if (shdr.sh_type == SHT_GNU_verdef) {
            for (size_t nOff = 0; nOff < nLimit;) {
                GElf_Verdef vd;
                if (gelf_getverdef(pData, static_cast<int>(nOff), &vd) == nullptr) {
                    break;
                }
                if (!(vd.vd_flags & VER_FLG_BASE) && vd.vd_aux < nLimit - nOff) {
                    GElf_Verdaux vda;
                    if (gelf_getverdaux(pData, static_cast<int>(nOff + vd.vd_aux), &vda) !=
                        nullptr) {
                        const char* psz = rd.String(shdr.sh_link, vda.vda_name);
                        if (psz != nullptr) {
                            mapNames[vd.vd_ndx] = VersionName{psz, ""};
                        }
                    }
                }
                if (vd.vd_next == 0 || vd.vd_next >= nLimit - nOff) {
                    break;
                }
                nOff += vd.vd_next;
            }
        } else {
            for (size_t nOff = 0; nOff < nLimit;) {
                GElf_Verneed vn;
                if (gelf_getverneed(pData, static_cast<int>(nOff), &vn) == nullptr) {
                    break;
                }
                const char* pszFile = rd.String(shdr.sh_link, vn.vn_file);
                if (vn.vn_aux < nLimit - nOff) {
                    for (size_t nAux = nOff + vn.vn_aux; nAux < nLimit;) {
                        GElf_Vernaux vna;
                        if (gelf_getvernaux(pData, static_cast<int>(nAux), &vna) == nullptr) {
                            break;
                        }
                        const char* psz = rd.String(shdr.sh_link, vna.vna_name);
                        if (psz != nullptr) {
                            mapNames[vna.vna_other & 0x7fff] =
                                VersionName{psz, pszFile ? pszFile : ""};
                        }
                        if (vna.vna_next == 0 || vna.vna_next >= nLimit - nAux) {
                            break;
                        }
                        nAux += vna.vna_next;
                    }
                }
                if (vn.vn_next == 0 || vn.vn_next >= nLimit - nOff) {
                    break;
                }
                nOff += vn.vn_next;
            }
        }
    }
    return mapNames;
}

Elf_Data* FindVersym(const Reader& rd, size_t nSymSection)
{
    Elf_Scn* pScn = nullptr;
    while ((pScn = elf_nextscn(rd.Handle(), pScn)) != nullptr) {
        GElf_Shdr shdr;
        if (rd.Header(pScn, shdr) && shdr.sh_type == SHT_GNU_versym &&
            shdr.sh_link == nSymSection) {
            return rd.Data(pScn);
        }
    }
    return nullptr;
}

// A symbol table whose bytes are missing is damage, not an absence: say so
// rather than report "no such symbol".
void ReadTable(const Reader& rd, Elf_Scn* pScn, const GElf_Shdr& shdr, size_t nSections,
               const std::map<unsigned, VersionName>& mapVersions, ElfInfo& info)
{
    const bool bDynamic = shdr.sh_type == SHT_DYNSYM;
    const std::string strWhich = "section " + rd.SectionName(pScn);
    const bool bInside = rd.Inside(shdr.sh_offset, shdr.sh_size);
    const char* pszPast = " (its contents would lie past the end of the file)";
    // libelf checks the bounds itself; its words come first.
    Elf_Data* pData = elf_getdata(pScn, nullptr);
    if (pData == nullptr) {
        throw Malformed{strWhich + ": " + LibelfSays() + (bInside ? "" : pszPast)};
    }
    if (!bInside) {
        throw Malformed{strWhich + pszPast};
    }
    if (shdr.sh_link == 0 || shdr.sh_link >= nSections) {
        throw Malformed{strWhich + " links to no string table (link " +
                        std::to_string(shdr.sh_link) + ")"};
    }
    const size_t nEntSize = gelf_fsize(rd.Handle(), ELF_T_SYM, 1, EV_CURRENT);
    if (pData->d_buf == nullptr || nEntSize == 0) {
        return;
    }
    (bDynamic ? info.bHasDynsym : info.bHasSymtab) = true;
    Elf_Data* pVersym = bDynamic ? FindVersym(rd, elf_ndxscn(pScn)) : nullptr;
    const size_t nCount = pData->d_size / nEntSize;
    for (size_t i = 1; i < nCount && i <= static_cast<size_t>(INT_MAX); ++i) {
        GElf_Sym sym;
        if (gelf_getsym(pData, static_cast<int>(i), &sym) == nullptr) {
            break;
        }
        const unsigned uType = GELF_ST_TYPE(sym.st_info);
        if (uType == STT_SECTION || uType == STT_FILE) {
            continue;
        }
        const char* pszName = rd.String(shdr.sh_link, sym.st_name);
        if (pszName == nullptr || *pszName == '\0') {
            continue;
        }
        ElfSymbol s;
        s.pszTable = bDynamic ? ".dynsym" : ".symtab";
        s.strName = pszName;
        const size_t nAt = s.strName.find('@');
        if (nAt != std::string::npos) {
            // The static table carries versions in the name: foo@V1, foo@@V2.
            if (bDynamic) {
                continue;
            }
            s.bDefault = s.strName.compare(nAt, 2, "@@") == 0;
            s.strVersion = s.strName.substr(nAt + (s.bDefault ? 2 : 1));
            s.strName.resize(nAt);
        }
        s.bUndefined = sym.st_shndx == SHN_UNDEF;
        s.uType = uType;
        s.uBind = GELF_ST_BIND(sym.st_info);
        s.ullValue = sym.st_value;
        s.ullSize = sym.st_size;
        GElf_Versym vs;
        if (pVersym != nullptr && gelf_getversym(pVersym, static_cast<int>(i), &vs) != nullptr) {
            const unsigned uIndex = vs & 0x7fff;
            s.bDefault = s.bUndefined || !(vs & 0x8000);
            if (uIndex > 1) {
                auto it = mapVersions.find(uIndex);
                s.strVersion =
                    it != mapVersions.end() ? it->second.strName : "#" + std::to_string(uIndex);
                if (it != mapVersions.end()) {
                    s.strFromFile = it->second.strFile;
                }
            }
        }
        info.vecSymbols.push_back(std::move(s));
    }
}

void ReadSegments(const Reader& rd, size_t nFileSize, ElfInfo& info)
{
    size_t nHeaders = 0;
    if (elf_getphdrnum(rd.Handle(), &nHeaders) != 0) {
        throw Malformed{"program headers: " + LibelfSays()};
    }
    for (size_t i = 0; i < nHeaders && i <= static_cast<size_t>(INT_MAX); ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(rd.Handle(), static_cast<int>(i), &ph) == nullptr) {
            throw Malformed{"program header " + std::to_string(i) + ": " + LibelfSays()};
        }
        // A segment beyond the end of the file maps nothing.
        if (ph.p_type != PT_LOAD || ph.p_offset > nFileSize ||
            ph.p_filesz > nFileSize - ph.p_offset) {
            continue;
        }
        info.vecLoads.push_back(
            ElfSegment{ph.p_vaddr, ph.p_offset, ph.p_filesz, ph.p_memsz, ph.p_flags});
    }
}

void ReadDebugPointers(const Reader& rd, ElfInfo& info)
{
    Elf_Scn* pScn = nullptr;
    while ((pScn = elf_nextscn(rd.Handle(), pScn)) != nullptr) {
        GElf_Shdr shdr;
        if (!rd.Header(pScn, shdr) || shdr.sh_type == SHT_NOBITS) {
            continue;
        }
        if (shdr.sh_type == SHT_NOTE && info.strBuildId.empty()) {
            Elf_Data* pData = rd.Data(pScn);
            GElf_Nhdr nhdr;
            size_t nOff = 0, nName = 0, nDesc = 0;
            while (pData != nullptr &&
                   (nOff = gelf_getnote(pData, nOff, &nhdr, &nName, &nDesc)) != 0) {
                if (nhdr.n_type == NT_GNU_BUILD_ID && nhdr.n_namesz == 4 &&
                    std::memcmp(static_cast<const char*>(pData->d_buf) + nName, "GNU", 4) == 0) {
                    static const char kDigits[] = "0123456789abcdef";
                    const auto* p = static_cast<const unsigned char*>(pData->d_buf) + nDesc;
                    for (size_t i = 0; i < nhdr.n_descsz; ++i) {
                        info.strBuildId += kDigits[p[i] >> 4];
                        info.strBuildId += kDigits[p[i] & 0xf];
                    }
                    break;
                }
            }
        } else if (shdr.sh_type == SHT_PROGBITS && rd.SectionName(pScn) == ".gnu_debuglink") {
            Elf_Data* pData = rd.Data(pScn);
            if (pData == nullptr || pData->d_size < 8) {
                continue;
            }
            const char* p = static_cast<const char*>(pData->d_buf);
            const size_t nLen = strnlen(p, pData->d_size);
            const size_t nCrc = (nLen + 4) & ~size_t{3};
            if (nLen == 0 || nCrc + 4 > pData->d_size) {
                continue;
            }
            info.strDebugLink.assign(p, nLen);
            unsigned char ab[4];
            std::memcpy(ab, p + nCrc, 4);
            // Written in the file's byte order.
            GElf_Ehdr ehdr;
            const bool bBig =
                gelf_getehdr(rd.Handle(), &ehdr) != nullptr && ehdr.e_ident[EI_DATA] == ELFDATA2MSB;
            info.uDebugLinkCrc =
                bBig
                    ? (uint32_t{ab[0]} << 24 | uint32_t{ab[1]} << 16 | uint32_t{ab[2]} << 8 | ab[3])
                    : (uint32_t{ab[3]} << 24 | uint32_t{ab[2]} << 16 | uint32_t{ab[1]} << 8 |
                       ab[0]);
        }
    }
}

// Damage that libelf would take for "not ELF", seen in the identification bytes.
bool IdentDamage(const char* pImage, size_t nSize, std::string& strWhat)
{
    if (nSize < 4 || std::memcmp(pImage, ELFMAG, SELFMAG) != 0) {
        return false;
    }
    if (nSize < EI_NIDENT) {
        strWhat = "the file ends inside the ELF identification bytes";
        return true;
    }
    const unsigned char uClass = static_cast<unsigned char>(pImage[EI_CLASS]);
    const unsigned char uData = static_cast<unsigned char>(pImage[EI_DATA]);
    if (uClass != ELFCLASS32 && uClass != ELFCLASS64) {
        strWhat =
            "bad class " + std::to_string(uClass) + " (expected 1 for 32-bit or 2 for 64-bit)";
        return true;
    }
    if (uData != ELFDATA2LSB && uData != ELFDATA2MSB) {
        strWhat = "bad byte order " + std::to_string(uData) +
                  " (expected 1 for little or 2 for big endian)";
        return true;
    }
    const size_t nHeader = uClass == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (nSize < nHeader) {
        strWhat = "the file ends inside the ELF header (" + std::to_string(nSize) + " of " +
                  std::to_string(nHeader) + " bytes)";
        return true;
    }
    return false;
}

void Read(char* pImage, size_t nSize, ElfInfo& info)
{
    std::string strWhat;
    if (IdentDamage(pImage, nSize, strWhat)) {
        throw Malformed{strWhat};
    }
    ElfPtr pElf(elf_memory(pImage, nSize));
    if (!pElf) {
        throw Malformed{LibelfSays()};
    }
    GElf_Ehdr ehdr;
    if (gelf_getehdr(pElf.get(), &ehdr) == nullptr) {
        throw Malformed{"ELF header: " + LibelfSays()};
    }
    info.uClass = ehdr.e_ident[EI_CLASS];
    info.uType = ehdr.e_type;
    info.uMachine = ehdr.e_machine;
    info.nFileSize = nSize;

    // libelf quietly reports no sections when their table lies past the end.
    if (ehdr.e_shoff != 0) {
        const uint64_t ullEntSize = ehdr.e_shentsize != 0 ? ehdr.e_shentsize : 1;
        const uint64_t ullCount =
            ehdr.e_shnum != 0 ? ehdr.e_shnum : 1;  // 0: the count sits in entry 0
        if (ehdr.e_shoff > nSize || ullCount > (nSize - ehdr.e_shoff) / ullEntSize) {
            throw Malformed{"the section header table (" + std::to_string(ehdr.e_shnum) +
                            " entries at offset " + std::to_string(ehdr.e_shoff) +
                            ") lies past the end of the file (" + std::to_string(nSize) +
                            " bytes)"};
        }
    }
    if (ehdr.e_phoff != 0 && ehdr.e_phnum != 0) {
        const uint64_t ullEntSize = ehdr.e_phentsize != 0 ? ehdr.e_phentsize : 1;
        if (ehdr.e_phoff > nSize || ehdr.e_phnum > (nSize - ehdr.e_phoff) / ullEntSize) {
            throw Malformed{"the program header table (" + std::to_string(ehdr.e_phnum) +
                            " entries at offset " + std::to_string(ehdr.e_phoff) +
                            ") lies past the end of the file (" + std::to_string(nSize) +
                            " bytes)"};
        }
    }
    size_t nSections = 0;
    if (elf_getshdrnum(pElf.get(), &nSections) != 0) {
        throw Malformed{"section headers: " + LibelfSays()};
    }
    Reader rd(pElf.get(), nSize, nSections);
    ReadSegments(rd, nSize, info);
    const std::map<unsigned, VersionName> mapVersions = ReadVersionNames(rd);
    for (Elf64_Word uWanted : {SHT_DYNSYM, SHT_SYMTAB}) {
        Elf_Scn* pScn = nullptr;
        while ((pScn = elf_nextscn(pElf.get(), pScn)) != nullptr) {
            GElf_Shdr shdr;
            if (gelf_getshdr(pScn, &shdr) == nullptr) {
                throw Malformed{"section " + std::to_string(elf_ndxscn(pScn)) + ": " +
                                LibelfSays()};
            }
            if (shdr.sh_type == uWanted) {
                ReadTable(rd, pScn, shdr, nSections, mapVersions, info);
            }
        }
    }
    ReadDebugPointers(rd, info);
}

}  // namespace

bool ReadElf(char* pImage, size_t nSize, ElfInfo& out, std::string& strWhy)
{
    if (pImage == nullptr || nSize == 0) {
        strWhy = "not an ELF file (it is empty)";
        return false;
    }
    // libelf requires this version handshake before its other calls; the static makes it run once
    // and remembers the outcome.
    static const bool bLibelfReady = elf_version(EV_CURRENT) != EV_NONE;
    if (!bLibelfReady) {
        strWhy = "libelf refuses to initialise";
        return false;
    }
    {
        // The kind first: an archive or a text file is not damage.
        ElfPtr pProbe(elf_memory(pImage, nSize));
        const Elf_Kind eKind = pProbe ? elf_kind(pProbe.get()) : ELF_K_NONE;
        if (eKind == ELF_K_AR) {
            strWhy = "not an ELF file (it is an ar archive)";
            return false;
        }
        if (nSize < 4 || std::memcmp(pImage, ELFMAG, SELFMAG) != 0) {
            strWhy = "not an ELF file";
            return false;
        }
    }
    // A local result keeps the caller's object untouched if Read throws.
    ElfInfo info;
    try {
        Read(pImage, nSize, info);
    } catch (const Malformed& m) {
        strWhy = "truncated or malformed ELF file: " + m.strWhat;
        return false;
    }
    out = std::move(info);
    return true;
}

const ElfSegment* SegmentOf(const ElfInfo& info, uint64_t ullAddr)
{
    // The first pass looks at executable segments only, the second at all of them, so code wins if
    // an address lies in more than one.
    for (int nPass = 0; nPass < 2; ++nPass) {
        for (const ElfSegment& seg : info.vecLoads) {
            if (nPass == 0 && !(seg.uFlags & PF_X)) {
                continue;
            }
            // The size in the file counts, not the one in memory: with address 0x1000 and 0x200
            // file bytes, 0x11ff is found and 0x1200 is not, so .bss gives null. The returned
            // pointer refers into info.vecLoads and is good only while that vector is unchanged.
            if (ullAddr >= seg.ullVaddr && ullAddr - seg.ullVaddr < seg.ullFileSize) {
                return &seg;
            }
        }
    }
    return nullptr;
}

const char* SymbolTypeName(unsigned uType)
{
    switch (uType) {
    case STT_NOTYPE:
        return "NOTYPE";
    case STT_OBJECT:
        return "OBJECT";
    case STT_FUNC:
        return "FUNC";
    case STT_COMMON:
        return "COMMON";
    case STT_TLS:
        return "TLS";
    case STT_GNU_IFUNC:
        return "IFUNC";
    default:
        return "other";
    }
}

// Reverses the split made in ReadTable: "foo" with version "V2" becomes "foo@@V2" when default and
// "foo@V2" otherwise.
std::string Spelled(const ElfSymbol& s)
{
    if (s.strVersion.empty()) {
        return s.strName;
    }
    return s.strName + (s.bDefault ? "@@" : "@") + s.strVersion;
}

}  // namespace movra
