#include "run_path.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <sstream>

namespace movra_test {

namespace {

// The token must be the whole string or be followed by a slash: "$ORIGIN/../lib" matches,
// "$ORIGINAL/lib" does not.
bool StartsWithOrigin(const std::string& s, const std::string& strToken)
{
    return s.compare(0, strToken.size(), strToken) == 0 &&
           (s.size() == strToken.size() || s[strToken.size()] == '/');
}

// Empty elements are kept because they carry meaning in a search path: "/a::b" gives "/a", "" and
// "b", and an empty string gives one empty element.
std::vector<std::string> SplitRunPath(const std::string& strPath)
{
    std::vector<std::string> v;
    std::string::size_type nStart = 0;
    for (;;) {
        const std::string::size_type nColon = strPath.find(':', nStart);
        // For the last element nColon is npos, so the count is huge and substr cuts it at the end
        // of the string.
        v.push_back(strPath.substr(nStart, nColon - nStart));
        if (nColon == std::string::npos) {
            return v;
        }
        nStart = nColon + 1;
    }
}

class ElfFile {
public:
    explicit ElfFile(const std::string& strFile)
        : m_nFd(open(strFile.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (m_nFd >= 0 && elf_version(EV_CURRENT) != EV_NONE) {
            m_pElf = elf_begin(m_nFd, ELF_C_READ_MMAP, nullptr);
        }
    }
    ~ElfFile()
    {
        if (m_pElf != nullptr) {
            elf_end(m_pElf);
        }
        if (m_nFd >= 0) {
            close(m_nFd);
        }
    }
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    bool Opened() const { return m_nFd >= 0; }
    Elf* Handle() const { return m_pElf; }

private:
    int m_nFd;
    Elf* m_pElf = nullptr;
};

}  // namespace

bool RunPathElementIsFixed(const std::string& strElement)
{
    return (!strElement.empty() && strElement[0] == '/') ||
           StartsWithOrigin(strElement, "$ORIGIN") || StartsWithOrigin(strElement, "${ORIGIN}");
}

// Returns false with strError set when the file cannot be opened or read as ELF; out may then be
// partly filled. A file of another kind is a success with bElf left false.
bool ReadElfRunPaths(const std::string& strFile, ElfRunPaths& out, std::string& strError)
{
    // Clears whatever an earlier call left in a reused structure, as the strings below are
    // appended.
    out = ElfRunPaths();
    ElfFile file(strFile);
    if (!file.Opened()) {
        strError = strFile + ": cannot open";
        return false;
    }
    if (file.Handle() == nullptr || elf_kind(file.Handle()) != ELF_K_ELF) {
        return true;
    }
    GElf_Ehdr ehdr;
    if (gelf_getehdr(file.Handle(), &ehdr) == nullptr) {
        strError = strFile + ": " + elf_errmsg(-1);
        return false;
    }
    // ET_DYN covers position-independent executables as well as shared libraries. Relocatable
    // objects and core files leave here with bElf false.
    if (ehdr.e_type != ET_EXEC && ehdr.e_type != ET_DYN) {
        return true;
    }
    out.bElf = true;
    for (Elf_Scn* pScn = elf_nextscn(file.Handle(), nullptr); pScn != nullptr;
         pScn = elf_nextscn(file.Handle(), pScn)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(pScn, &shdr) == nullptr || shdr.sh_type != SHT_DYNAMIC) {
            continue;
        }
        Elf_Data* pData = elf_getdata(pScn, nullptr);
        // The entry size divides the section size in the loop below, so zero has to be turned away
        // first.
        if (pData == nullptr || shdr.sh_entsize == 0) {
            strError = strFile + ": unreadable dynamic section";
            return false;
        }
        for (size_t i = 0; i < shdr.sh_size / shdr.sh_entsize; ++i) {
            GElf_Dyn dyn;
            if (gelf_getdyn(pData, static_cast<int>(i), &dyn) == nullptr) {
                break;
            }
            if (dyn.d_tag != DT_RUNPATH && dyn.d_tag != DT_RPATH) {
                continue;
            }
            // The entry holds only an offset into the string table that sh_link names. The
            // returned pointer belongs to libelf, so the text is copied into out before the file
            // object goes away.
            const char* pszPath = elf_strptr(file.Handle(), shdr.sh_link, dyn.d_un.d_val);
            if (pszPath == nullptr) {
                strError = strFile + ": run path outside the string table";
                return false;
            }
            (dyn.d_tag == DT_RUNPATH ? out.vRunPath : out.vRPath).push_back(pszPath);
        }
    }
    return true;
}

std::vector<std::string> LooseRunPathElements(const std::string& strRunPath)
{
    std::vector<std::string> vLoose;
    for (const std::string& strElement : SplitRunPath(strRunPath)) {
        if (!RunPathElementIsFixed(strElement)) {
            vLoose.push_back(strElement);
        }
    }
    return vLoose;
}

std::string DescribeLooseRunPaths(const std::string& strFile, const ElfRunPaths& paths)
{
    std::ostringstream os;
    const auto check = [&](const char* pszTag, const std::vector<std::string>& vPaths) {
        for (const std::string& strPath : vPaths) {
            const std::vector<std::string> vLoose = LooseRunPathElements(strPath);
            if (vLoose.empty()) {
                continue;
            }
            size_t nEmpty = 0;
            os << strFile << ": " << pszTag << " [" << strPath << "] has";
            for (const std::string& strElement : vLoose) {
                if (strElement.empty()) {
                    ++nEmpty;
                } else {
                    os << " the relative element '" << strElement << "'";
                }
            }
            if (nEmpty > 0) {
                os << ' ' << nEmpty << " empty element" << (nEmpty > 1 ? "s" : "")
                   << " (the working directory)";
            }
            os << '\n';
        }
    };
    check("RUNPATH", paths.vRunPath);
    check("RPATH", paths.vRPath);
    return os.str();
}

}  // namespace movra_test
