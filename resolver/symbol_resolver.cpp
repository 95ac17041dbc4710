#include "symbol_resolver.h"

#include <gelf.h>
#include <libelf.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace movra {
namespace {

// What the caller asked for, split into its parts.
struct Query {
    enum Kind { kPlain, kAnyVersion, kDefaultVersion };
    std::string strBase;
    std::string strVersion;
    Kind eKind = kPlain;
    uint64_t ullAddend = 0;
};

// One symbol table entry whose name matches the query's base name.
struct Candidate {
    const char* pszTable = "";
    std::string strVersion;
    bool bDefault = true;    // a default (or unversioned) definition
    bool bUndefined = false;
    unsigned uType = STT_NOTYPE;
    uint64_t ullValue = 0;
    uint64_t ullSize = 0;
    std::string strFromFile;  // verneed's file for a versioned import
};

struct VersionName {
    std::string strName;
    std::string strFile;  // for needed versions: the object that provides it
};

std::string Hex(uint64_t ull)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, "0x%llx", static_cast<unsigned long long>(ull));
    return sz;
}

bool ParseAddend(const std::string& strText, uint64_t& ull)
{
    const bool bHex = strText.size() > 2 && strText[0] == '0' && (strText[1] == 'x' || strText[1] == 'X');
    const unsigned uBase = bHex ? 16 : 10;
    size_t i = bHex ? 2 : 0;
    if (i >= strText.size()) {
        return false;
    }
    ull = 0;
    for (; i < strText.size(); ++i) {
        const char c = strText[i];
        unsigned uDigit;
        if (c >= '0' && c <= '9') {
            uDigit = c - '0';
        } else if (bHex && c >= 'a' && c <= 'f') {
            uDigit = c - 'a' + 10;
        } else if (bHex && c >= 'A' && c <= 'F') {
            uDigit = c - 'A' + 10;
        } else {
            return false;
        }
        if (ull > (UINT64_MAX - uDigit) / uBase) {
            return false;
        }
        ull = ull * uBase + uDigit;
    }
    return true;
}

bool ParseQuery(const std::string& strSymbol, Query& q, std::string& strWhy)
{
    std::string strName = strSymbol;
    const size_t nPlus = strSymbol.find('+');
    if (nPlus != std::string::npos) {
        strName = strSymbol.substr(0, nPlus);
        const std::string strAddend = strSymbol.substr(nPlus + 1);
        if (!ParseAddend(strAddend, q.ullAddend)) {
            strWhy = "malformed offset \"+" + strAddend + "\" (expected +0xHEX or +DECIMAL)";
            return false;
        }
    }
    const size_t nAt = strName.find('@');
    if (nAt == std::string::npos) {
        q.strBase = strName;
    } else {
        q.strBase = strName.substr(0, nAt);
        const bool bDefault = nAt + 1 < strName.size() && strName[nAt + 1] == '@';
        q.eKind = bDefault ? Query::kDefaultVersion : Query::kAnyVersion;
        q.strVersion = strName.substr(nAt + (bDefault ? 2 : 1));
        if (q.strVersion.empty() || q.strVersion.find('@') != std::string::npos) {
            strWhy = "malformed version (expected NAME@VERSION or NAME@@VERSION)";
            return false;
        }
    }
    if (q.strBase.empty()) {
        strWhy = "empty symbol name";
        return false;
    }
    return true;
}

bool Matches(const Query& q, const Candidate& c)
{
    switch (q.eKind) {
    case Query::kPlain:
        return c.bDefault;
    case Query::kAnyVersion:
        return c.strVersion == q.strVersion;
    case Query::kDefaultVersion:
        return c.bDefault && c.strVersion == q.strVersion;
    }
    return false;
}

std::string Spelled(const std::string& strBase, const Candidate& c)
{
    if (c.strVersion.empty()) {
        return strBase;
    }
    return strBase + (c.bDefault ? "@@" : "@") + c.strVersion;
}

struct ElfCloser {
    void operator()(Elf* p) const { elf_end(p); }
};
using ElfPtr = std::unique_ptr<Elf, ElfCloser>;

class Image {
public:
    Image(Elf* pElf, size_t nSize) : m_pElf(pElf), m_nSize(nSize) {}

    bool Load()
    {
        if (elf_getshdrnum(m_pElf, &m_nSections) != 0) {
            m_nSections = 0;
        }
        return true;
    }

    // The section's header, if its contents lie inside the image.
    bool Header(Elf_Scn* pScn, GElf_Shdr& shdr) const
    {
        if (gelf_getshdr(pScn, &shdr) == nullptr) {
            return false;
        }
        if (shdr.sh_type == SHT_NOBITS) {
            return true;
        }
        return shdr.sh_offset <= m_nSize && shdr.sh_size <= m_nSize - shdr.sh_offset;
    }

    Elf_Data* Data(Elf_Scn* pScn) const
    {
        Elf_Data* pData = elf_getdata(pScn, nullptr);
        if (pData == nullptr || pData->d_buf == nullptr) {
            return nullptr;
        }
        return pData;
    }

    const char* String(size_t nStrSection, size_t nOffset) const
    {
        if (nStrSection == 0 || nStrSection >= m_nSections) {
            return nullptr;
        }
        return elf_strptr(m_pElf, nStrSection, nOffset);
    }

    Elf* Handle() const { return m_pElf; }
    size_t Sections() const { return m_nSections; }
    size_t Size() const { return m_nSize; }

private:
    Elf* m_pElf;
    size_t m_nSize;
    size_t m_nSections = 0;
};

// Version index -> name, from .gnu.version_d and .gnu.version_r.
std::map<unsigned, VersionName> ReadVersionNames(const Image& img)
{
    std::map<unsigned, VersionName> mapNames;
    Elf_Scn* pScn = nullptr;
    while ((pScn = elf_nextscn(img.Handle(), pScn)) != nullptr) {
        GElf_Shdr shdr;
        if (!img.Header(pScn, shdr) ||
            (shdr.sh_type != SHT_GNU_verdef && shdr.sh_type != SHT_GNU_verneed)) {
            continue;
        }
        Elf_Data* pData = img.Data(pScn);
        if (pData == nullptr) {
            continue;
        }
        const size_t nLimit = pData->d_size < static_cast<size_t>(INT_MAX) ? pData->d_size : INT_MAX;
        // Every step moves forward by a non-zero amount, so the walks end.
        if (shdr.sh_type == SHT_GNU_verdef) {
            for (size_t nOff = 0; nOff < nLimit;) {
                GElf_Verdef vd;
                if (gelf_getverdef(pData, static_cast<int>(nOff), &vd) == nullptr) {
                    break;
                }
                if (!(vd.vd_flags & VER_FLG_BASE) && vd.vd_aux < nLimit - nOff) {
                    GElf_Verdaux vda;
                    if (gelf_getverdaux(pData, static_cast<int>(nOff + vd.vd_aux), &vda) != nullptr) {
                        const char* psz = img.String(shdr.sh_link, vda.vda_name);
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
                const char* pszFile = img.String(shdr.sh_link, vn.vn_file);
                if (vn.vn_aux < nLimit - nOff) {
                    for (size_t nAux = nOff + vn.vn_aux; nAux < nLimit;) {
                        GElf_Vernaux vna;
                        if (gelf_getvernaux(pData, static_cast<int>(nAux), &vna) == nullptr) {
                            break;
                        }
                        const char* psz = img.String(shdr.sh_link, vna.vna_name);
                        if (psz != nullptr) {
                            mapNames[vna.vna_other & 0x7fff] = VersionName{psz, pszFile ? pszFile : ""};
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

Elf_Data* FindVersym(const Image& img, size_t nSymSection)
{
    Elf_Scn* pScn = nullptr;
    while ((pScn = elf_nextscn(img.Handle(), pScn)) != nullptr) {
        GElf_Shdr shdr;
        if (img.Header(pScn, shdr) && shdr.sh_type == SHT_GNU_versym && shdr.sh_link == nSymSection) {
            return img.Data(pScn);
        }
    }
    return nullptr;
}

struct TableScan {
    std::vector<Candidate> vecHits;  // entries named like the query's base
    bool bHasDynsym = false;
    bool bHasSymtab = false;
};

void ScanTable(const Image& img, Elf_Scn* pScn, const GElf_Shdr& shdr, const Query& q,
               const std::map<unsigned, VersionName>& mapVersions, TableScan& scan)
{
    const bool bDynamic = shdr.sh_type == SHT_DYNSYM;
    Elf_Data* pData = img.Data(pScn);
    const size_t nEntSize = gelf_fsize(img.Handle(), ELF_T_SYM, 1, EV_CURRENT);
    if (pData == nullptr || nEntSize == 0) {
        return;
    }
    (bDynamic ? scan.bHasDynsym : scan.bHasSymtab) = true;
    Elf_Data* pVersym = bDynamic ? FindVersym(img, elf_ndxscn(pScn)) : nullptr;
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
        const char* pszName = img.String(shdr.sh_link, sym.st_name);
        if (pszName == nullptr || std::strncmp(pszName, q.strBase.c_str(), q.strBase.size()) != 0) {
            continue;
        }
        Candidate c;
        c.pszTable = bDynamic ? ".dynsym" : ".symtab";
        const char* pszRest = pszName + q.strBase.size();
        if (*pszRest == '@') {
            // The static table carries versions in the name: foo@V1, foo@@V2.
            if (bDynamic) {
                continue;
            }
            c.bDefault = pszRest[1] == '@';
            c.strVersion = pszRest + (c.bDefault ? 2 : 1);
        } else if (*pszRest != '\0') {
            continue;
        }
        c.bUndefined = sym.st_shndx == SHN_UNDEF;
        c.uType = uType;
        c.ullValue = sym.st_value;
        c.ullSize = sym.st_size;
        GElf_Versym vs;
        if (pVersym != nullptr && gelf_getversym(pVersym, static_cast<int>(i), &vs) != nullptr) {
            const unsigned uIndex = vs & 0x7fff;
            c.bDefault = c.bUndefined || !(vs & 0x8000);
            if (uIndex > 1) {
                auto it = mapVersions.find(uIndex);
                c.strVersion = it != mapVersions.end() ? it->second.strName : "#" + std::to_string(uIndex);
                if (it != mapVersions.end()) {
                    c.strFromFile = it->second.strFile;
                }
            }
        }
        scan.vecHits.push_back(c);
    }
}

struct Segment {
    uint64_t ullVaddr = 0, ullOffset = 0, ullFileSize = 0;
};

// The PT_LOAD whose file-backed part holds ullAddr; executable ones first.
bool FindSegment(const Image& img, uint64_t ullAddr, Segment& seg)
{
    size_t nHeaders = 0;
    if (elf_getphdrnum(img.Handle(), &nHeaders) != 0) {
        return false;
    }
    bool bFound = false;
    for (int nPass = 0; nPass < 2 && !bFound; ++nPass) {
        for (size_t i = 0; i < nHeaders && i <= static_cast<size_t>(INT_MAX); ++i) {
            GElf_Phdr ph;
            if (gelf_getphdr(img.Handle(), static_cast<int>(i), &ph) == nullptr) {
                break;
            }
            if (ph.p_type != PT_LOAD || (nPass == 0 && !(ph.p_flags & PF_X))) {
                continue;
            }
            if (ph.p_offset > img.Size() || ph.p_filesz > img.Size() - ph.p_offset) {
                continue;  // a segment beyond the end of the file maps nothing
            }
            if (ullAddr >= ph.p_vaddr && ullAddr - ph.p_vaddr < ph.p_filesz) {
                seg.ullVaddr = ph.p_vaddr;
                seg.ullOffset = ph.p_offset;
                seg.ullFileSize = ph.p_filesz;
                bFound = true;
                break;
            }
        }
    }
    return bFound;
}

const char* TypeName(unsigned uType)
{
    switch (uType) {
    case STT_NOTYPE: return "NOTYPE";
    case STT_OBJECT: return "OBJECT";
    case STT_FUNC: return "FUNC";
    case STT_COMMON: return "COMMON";
    case STT_TLS: return "TLS";
    case STT_GNU_IFUNC: return "IFUNC";
    default: return "other";
    }
}

bool ResolveInImage(char* pImage, size_t nSize, const std::string& strFile, const std::string& strSymbol,
                    ResolvedSymbol& out, std::string& strError)
{
    const std::string strPrefix = strFile + ": " + strSymbol + ": ";
    auto fail = [&](const std::string& strWhy) {
        strError = strPrefix + strWhy;
        return false;
    };

    Query q;
    std::string strWhy;
    if (!ParseQuery(strSymbol, q, strWhy)) {
        return fail(strWhy);
    }
    if (nSize == 0) {
        return fail("not an ELF file (it is empty)");
    }
    static const bool bLibelfReady = elf_version(EV_CURRENT) != EV_NONE;
    if (!bLibelfReady) {
        return fail("libelf refuses to initialise");
    }
    ElfPtr pElf(elf_memory(pImage, nSize));
    if (!pElf || elf_kind(pElf.get()) != ELF_K_ELF) {
        return fail(pElf && elf_kind(pElf.get()) == ELF_K_AR ? "not an ELF file (it is an ar archive)"
                                                             : "not an ELF file");
    }
    GElf_Ehdr ehdr;
    if (gelf_getehdr(pElf.get(), &ehdr) == nullptr) {
        return fail(std::string("malformed ELF header: ") + elf_errmsg(-1));
    }
    Image img(pElf.get(), nSize);
    img.Load();

    const std::map<unsigned, VersionName> mapVersions = ReadVersionNames(img);
    TableScan scan;
    for (Elf64_Word uWanted : {SHT_DYNSYM, SHT_SYMTAB}) {
        Elf_Scn* pScn = nullptr;
        while ((pScn = elf_nextscn(pElf.get(), pScn)) != nullptr) {
            GElf_Shdr shdr;
            if (img.Header(pScn, shdr) && shdr.sh_type == uWanted) {
                ScanTable(img, pScn, shdr, q, mapVersions, scan);
            }
        }
    }

    std::vector<const Candidate*> vecDefined, vecUndefined;
    std::string strOthers;  // versions present under the base name, for hints
    for (const Candidate& c : scan.vecHits) {
        if (!Matches(q, c)) {
            if (!c.strVersion.empty() && strOthers.find(Spelled(q.strBase, c)) == std::string::npos) {
                strOthers += (strOthers.empty() ? "" : ", ") + Spelled(q.strBase, c);
            }
            continue;
        }
        (c.bUndefined ? vecUndefined : vecDefined).push_back(&c);
    }

    if (vecDefined.empty()) {
        if (!vecUndefined.empty()) {
            const Candidate& c = *vecUndefined.front();
            std::string strFrom = c.strFromFile.empty() ? "" : " (" + c.strFromFile + ")";
            return fail("is undefined here, an import from another object; probe the shared library that defines it" +
                        strFrom);
        }
        std::string strHint;
        if (!strOthers.empty()) {
            strHint = " (versions present: " + strOthers + ")";
        } else if (!scan.bHasDynsym && !scan.bHasSymtab) {
            strHint = " (the file has no symbol table)";
        } else if (!scan.bHasSymtab) {
            strHint = " (no .symtab: the file is stripped, only exported symbols can be found)";
        }
        return fail("no such symbol" + strHint);
    }

    // One code address per distinct value; the same function in both tables
    // (or under an alias) is one definition.
    std::vector<const Candidate*> vecDistinct;
    for (const Candidate* p : vecDefined) {
        bool bSeen = false;
        for (const Candidate* pOther : vecDistinct) {
            bSeen = bSeen || pOther->ullValue == p->ullValue;
        }
        if (!bSeen) {
            vecDistinct.push_back(p);
        }
    }
    if (vecDistinct.size() > 1) {
        std::string strList;
        for (const Candidate* p : vecDistinct) {
            Segment seg;
            strList += strList.empty() ? "" : ", ";
            if (FindSegment(img, p->ullValue, seg)) {
                strList += Hex(p->ullValue - seg.ullVaddr + seg.ullOffset);
            } else {
                strList += "no segment";
            }
            strList += std::string(" (") + p->pszTable + " " + Spelled(q.strBase, *p) + ", address " +
                       Hex(p->ullValue) + ")";
        }
        return fail("several definitions at different offsets: " + strList +
                    "; probe the one you mean by its offset");
    }

    const Candidate* pFunc = nullptr;
    for (const Candidate* p : vecDefined) {
        if (p->uType == STT_GNU_IFUNC) {
            return fail("is an IFUNC (GNU indirect function): its resolver runs only at load time; probe the "
                        "implementation it selects instead");
        }
        if (p->uType == STT_FUNC && pFunc == nullptr) {
            pFunc = p;
        }
    }
    if (pFunc == nullptr) {
        return fail(std::string("is not a function (symbol type ") + TypeName(vecDefined.front()->uType) + ")");
    }

    Segment seg;
    if (!FindSegment(img, pFunc->ullValue, seg)) {
        std::string strHint = ehdr.e_type == ET_REL
                                  ? " (a relocatable object has none: probe the linked executable or library)"
                                  : "";
        return fail("address " + Hex(pFunc->ullValue) + " is not inside any loadable segment" + strHint);
    }
    if (q.ullAddend != 0 && pFunc->ullSize != 0 && q.ullAddend >= pFunc->ullSize) {
        return fail("offset +" + Hex(q.ullAddend) + " lies beyond the end of the function (size " +
                    Hex(pFunc->ullSize) + ")");
    }
    const uint64_t ullInSegment = pFunc->ullValue - seg.ullVaddr;
    if (q.ullAddend >= seg.ullFileSize - ullInSegment) {
        return fail("offset +" + Hex(q.ullAddend) + " lies beyond the end of its segment");
    }

    out = ResolvedSymbol();
    out.ullOffset = seg.ullOffset + ullInSegment + q.ullAddend;
    out.ullAddress = pFunc->ullValue;
    out.ullSize = pFunc->ullSize;
    out.ullAddend = q.ullAddend;
    out.strName = q.strBase;
    out.strVersion = pFunc->strVersion;
    out.strTable = pFunc->pszTable;
    out.ullSegVaddr = seg.ullVaddr;
    out.ullSegOffset = seg.ullOffset;
    strError.clear();
    return true;
}

}  // namespace

bool ResolveSymbolInMemory(const void* pData, size_t nSize, const std::string& strDisplayName,
                           const std::string& strSymbol, ResolvedSymbol& out, std::string& strError)
{
    // libelf may convert data in place, and the caller's image is const.
    std::vector<char> vecCopy(static_cast<const char*>(pData), static_cast<const char*>(pData) + (pData ? nSize : 0));
    return ResolveInImage(vecCopy.data(), vecCopy.size(), strDisplayName, strSymbol, out, strError);
}

bool ResolveSymbol(const std::string& strFile, const std::string& strSymbol, ResolvedSymbol& out,
                   std::string& strError)
{
    const std::string strPrefix = strFile + ": " + strSymbol + ": ";
    const int fd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        strError = strPrefix + "cannot open: " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        strError = strPrefix + "cannot stat: " + std::strerror(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        strError = strPrefix + (S_ISDIR(st.st_mode) ? std::string("cannot read: ") + std::strerror(EISDIR)
                                                    : std::string("not a regular file"));
        close(fd);
        return false;
    }
    const size_t nSize = static_cast<size_t>(st.st_size);
    if (nSize == 0) {
        close(fd);
        return ResolveInImage(nullptr, 0, strFile, strSymbol, out, strError);
    }
    // A private writable mapping: libelf may touch the pages, the file stays as it is.
    void* pMap = mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    const int nMapErrno = errno;
    close(fd);
    if (pMap == MAP_FAILED) {
        strError = strPrefix + "cannot map: " + std::strerror(nMapErrno);
        return false;
    }
    const bool bOk = ResolveInImage(static_cast<char*>(pMap), nSize, strFile, strSymbol, out, strError);
    munmap(pMap, nSize);
    return bOk;
}

}  // namespace movra
