#include "debug_file.h"

#include "file_access.h"
#include "root_path.h"
#include "symbol_resolver.h"

#include <elf.h>
#include <zlib.h>

#include <sys/stat.h>

namespace movra {
namespace {

// "/usr/bin/ls" gives "/usr/bin", "/ls" gives "/" and a bare "ls" gives ".".
std::string DirName(const std::string& strPath)
{
    const size_t n = strPath.rfind('/');
    return n == std::string::npos ? "." : n == 0 ? "/" : strPath.substr(0, n);
}

uint32_t FileCrc(const std::string& strPath, bool& bOk)
{
    MappedFile file;
    std::string strWhy;
    bOk = file.Open(strPath, strWhy);
    if (!bOk) {
        return 0;
    }
    uLong uCrc = crc32(0L, Z_NULL, 0);
    // crc32 takes a uInt length: feed large files in pieces.
    for (size_t nDone = 0; nDone < file.Size();) {
        const size_t nPiece = std::min<size_t>(file.Size() - nDone, 1u << 30);
        uCrc = crc32(uCrc, reinterpret_cast<const Bytef*>(file.Data() + nDone),
                     static_cast<uInt>(nPiece));
        nDone += nPiece;
    }
    return static_cast<uint32_t>(uCrc);
}

}  // namespace

std::vector<std::string> DefaultDebugDirs()
{
    return {"/usr/lib/debug"};
}

bool SameLayout(const ElfInfo& a, const ElfInfo& b)
{
    if (a.vecLoads.size() != b.vecLoads.size() || a.uMachine != b.uMachine) {
        return false;
    }
    // Segments are compared pairwise by position, so the same segments in another order do not
    // match.
    for (size_t i = 0; i < a.vecLoads.size(); ++i) {
        const ElfSegment& x = a.vecLoads[i];
        const ElfSegment& y = b.vecLoads[i];
        if (x.ullVaddr != y.ullVaddr || x.ullMemSize != y.ullMemSize || x.uFlags != y.uFlags) {
            return false;
        }
    }
    return true;
}

std::string AddDebugSymbols(const std::string& strFile, const std::string& strRoot,
                            const std::vector<std::string>& vecDebugDirs, ElfInfo& info)
{
    if (info.bHasSymtab || (info.strBuildId.empty() && info.strDebugLink.empty())) {
        return "";
    }
    // Candidates: the root each is under, the path there, how it was found.
    struct Candidate {
        std::string strRoot, strSeen, strHow;
    };
    std::vector<Candidate> vecCandidates;
    if (info.strBuildId.size() > 2) {
        // A process under another root may run a file whose debug file only
        // we have (a chroot of our own libraries): the build-id and the
        // layout check make ours as good as its.
        std::vector<std::string> vecRoots = {strRoot};
        if (!strRoot.empty()) {
            vecRoots.push_back("");
        }
        for (const std::string& strIn : vecRoots) {
            for (const std::string& strDir : vecDebugDirs) {
                vecCandidates.push_back({strIn,
                                         strDir + "/.build-id/" + info.strBuildId.substr(0, 2) +
                                             "/" + info.strBuildId.substr(2) + ".debug",
                                         "build-id"});
            }
        }
    }
    if (!info.strDebugLink.empty() && info.strDebugLink.find('/') == std::string::npos) {
        // strFile is already under strRoot; the directories below are not.
        const std::string strDir = DirName(strFile.substr(strRoot.size()));
        vecCandidates.push_back({strRoot, strDir + "/" + info.strDebugLink, "debuglink"});
        vecCandidates.push_back({strRoot, strDir + "/.debug/" + info.strDebugLink, "debuglink"});
        for (const std::string& strDebugDir : vecDebugDirs) {
            vecCandidates.push_back(
                {strRoot, strDebugDir + strDir + "/" + info.strDebugLink, "debuglink"});
        }
    }
    std::string strRejected;
    for (const auto& [strIn, strSeen, strHow] : vecCandidates) {
        const std::string strPath = OpenablePath(strIn, strSeen);
        if (strPath.empty() || strPath == strFile || !IsRegularFile(strPath)) {
            continue;
        }
        if (strHow == "debuglink") {
            bool bOk = false;
            if (FileCrc(strPath, bOk) != info.uDebugLinkCrc || !bOk) {
                strRejected = "debug file " + strPath +
                              " not used: its CRC is not the one .gnu_debuglink names";
                continue;
            }
        }
        ElfInfo debug;
        std::string strWhy;
        if (!LoadElfFile(strPath, debug, strWhy)) {
            strRejected = "debug file " + strPath + " not used: " + strWhy;
            continue;
        }
        if (strHow == "build-id" && debug.strBuildId != info.strBuildId) {
            strRejected = "debug file " + strPath + " not used: its build-id differs";
            continue;
        }
        if (!SameLayout(info, debug)) {
            strRejected =
                "debug file " + strPath + " not used: its loadable segments differ from the file's";
            continue;
        }
        if (!debug.bHasSymtab) {
            strRejected = "debug file " + strPath + " not used: it has no .symtab";
            continue;
        }
        for (ElfSymbol& s : debug.vecSymbols) {
            if (s.pszTable == std::string(".symtab")) {
                info.vecSymbols.push_back(std::move(s));
            }
        }
        info.bHasSymtab = true;
        return ".symtab from the debug file " + strPath + " (found by " + strHow + ")";
    }
    return strRejected;
}

}  // namespace movra
