#include "file_search.h"

#include "file_access.h"
#include "ld_cache.h"
#include "root_path.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace movra {
namespace {

const char* const kLibraryDirs[] = {
#if defined(__x86_64__)
    "/lib/x86_64-linux-gnu",
    "/usr/lib/x86_64-linux-gnu",
#elif defined(__aarch64__)
    "/lib/aarch64-linux-gnu",
    "/usr/lib/aarch64-linux-gnu",
#endif
    "/lib64",
    "/usr/lib64",
    "/lib",
    "/usr/lib",
    "/usr/local/lib",
};

std::vector<std::string> SplitPath(const char* psz)
{
    std::vector<std::string> vec;
    std::stringstream ss(psz != nullptr ? psz : "");
    std::string str;
    while (std::getline(ss, str, ':')) {
        if (!str.empty() &&
            str[0] == '/') {  // a relative element would search the working directory
            vec.push_back(str);
        }
    }
    return vec;
}

bool Exists(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

// A regular file that starts like ELF: linker scripts named libc.so are not.
// Opened without blocking, in case it became a FIFO after the look.
bool IsElfFile(const std::string& strPath)
{
    if (!IsRegularFile(strPath)) {
        return false;
    }
    const int fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    char ab[4] = {};
    const bool bElf = read(fd, ab, sizeof ab) == static_cast<ssize_t>(sizeof ab) &&
                      std::memcmp(ab, "\177ELF", 4) == 0;
    close(fd);
    return bElf;
}

std::string BaseName(const std::string& strPath)
{
    const size_t n = strPath.rfind('/');
    return n == std::string::npos ? strPath : strPath.substr(n + 1);
}

// For the stem "libc", "libc.so" and "libc.so.6" pass, while "libcap.so.2" and "libc.sox" do not.
// The index after the stem is in range because the comparison before it has already matched that
// many characters.
bool HasSoSuffix(const std::string& strBase, const std::string& strStem)
{
    const std::string strWant = strStem + ".so";
    return strBase.compare(0, strWant.size(), strWant) == 0 &&
           (strBase.size() == strWant.size() || strBase[strWant.size()] == '.');
}

struct Search {
    std::string strName;
    std::string strRoot;  // "" or "/proc/PID/root"
    int nPid = -1;

    // "" on a link loop: nothing to open.
    std::string Inside(const std::string& strPath) const { return OpenablePath(strRoot, strPath); }

    // Under another root, the file is opened by a walk inside that root,
    // descriptor by descriptor, and kept open: what is read and attached is
    // what the walk reached, whatever is swapped in later.  Its path there,
    // every link resolved, names it for people.
    bool Found(const std::string& strSeenPath, const std::string& strHow, FoundFile& out,
               std::string& strWhy) const
    {
        // Under our own root nothing is opened or checked here; pOpened stays null for OpenFound
        // to fill.
        if (strRoot.empty()) {
            out = FoundFile{strSeenPath, "", strHow, "", nullptr, false};
            return true;
        }
        const int nRoot = open(strRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (nRoot < 0) {
            strWhy = "cannot open " + strRoot + ": " + std::strerror(errno);
            return false;
        }
        std::string strInside;
        const int fd = OpenInRoot(nRoot, strSeenPath, strInside, strWhy);
        close(nRoot);
        // ReopenRegular takes over fd and closes it whether or not it succeeds, so there is no
        // close here.
        std::shared_ptr<const OpenFile> pFile = fd >= 0 ? ReopenRegular(fd, strWhy) : nullptr;
        if (pFile == nullptr) {
            return false;
        }
        out = FoundFile{strRoot + strInside, strInside, strHow, strRoot, std::move(pFile), true};
        return true;
    }
    // For searches that have other places left to try: a failure only means "not found", and its
    // reason is dropped.
    bool Found(const std::string& strSeenPath, const std::string& strHow, FoundFile& out) const
    {
        std::string strWhy;
        return Found(strSeenPath, strHow, out, strWhy);
    }

    bool InMaps(FoundFile& out) const
    {
        const MappedPath* pBest = nullptr;
        bool bBestExact = false;
        const std::vector<MappedPath> vecMapped = MappedFileList(nPid);
        for (const MappedPath& m : vecMapped) {
            bool bExact = false;
            if (!BareNameMatches(strName, BaseName(m.strPath), bExact)) {
                continue;
            }
            if (pBest == nullptr || (bExact && !bBestExact)) {
                pBest = &m;
                bBestExact = bExact;
            }
        }
        if (pBest == nullptr) {
            return false;
        }
        // The kernel writes the path as the reader sees it when it can, so
        // it may already be ours: keep whichever names the mapped inode.
        const std::string strHow = "mapped by process " + std::to_string(nPid);
        FoundFile inside;
        struct stat st;
        if (Found(pBest->strPath, strHow, inside) &&
            fstat(inside.pOpened ? inside.pOpened->Fd() : -1, &st) == 0 &&
            st.st_ino == pBest->ullInode && st.st_dev == pBest->ullDev) {
            out = inside;
            return true;
        }
        // Otherwise the name the kernel showed is ours; OpenFound holds
        // what it opens against the mapping.
        out = FoundFile{pBest->strPath, "", strHow, "", nullptr, !strRoot.empty()};
        return true;
    }

    // One pass of the library search: exact names, or lib<name>.so* ones.
    bool InLibraries(bool bExactPass, FoundFile& out) const
    {
        std::vector<std::string> vecDirs;
        // The variable belongs to this process's environment, so it is left out when another root
        // is searched.
        if (strRoot.empty()) {
            vecDirs = SplitPath(std::getenv("LD_LIBRARY_PATH"));
        }
        std::string strCacheBest, strCacheBestName;
        MappedFile cache;
        std::string strWhy;
        // A cache that cannot be opened is no failure: the directories are still searched.
        if (cache.Open(Inside("/etc/ld.so.cache"), strWhy)) {
            for (const LdCacheEntry& e : ParseLdCache(cache.Data(), cache.Size())) {
                bool bExact = false;
                // Each pass takes only its own kind of match, so a lib<name>.so* entry cannot win
                // while exact names are being tried. IsElfFile comes last because it opens the
                // file; it also drops cache entries whose file is gone.
                if (!BareNameMatches(strName, e.strName, bExact) || bExact != bExactPass ||
                    !IsElfFile(Inside(e.strPath))) {
                    continue;
                }
                if (strCacheBest.empty() || PreferLibraryName(e.strName, strCacheBestName)) {
                    strCacheBest = e.strPath;
                    strCacheBestName = e.strName;
                }
            }
        }
        // LD_LIBRARY_PATH comes before the cache, as for the loader.
        for (const std::string& strDir : vecDirs) {
            std::string strPath;
            if (BestInDir(strDir, bExactPass, strPath)) {
                return Found(strPath, "found in LD_LIBRARY_PATH", out);
            }
        }
        if (!strCacheBest.empty()) {
            return Found(strCacheBest, "found through the loader's cache (ld.so.cache)", out);
        }
        for (const char* pszDir : kLibraryDirs) {
            std::string strPath;
            if (BestInDir(pszDir, bExactPass, strPath)) {
                return Found(strPath, std::string("found in ") + pszDir, out);
            }
        }
        return false;
    }

    // strPath comes back without the root in front, as Found expects it; Inside is applied only
    // for looking. In an exact pass it is written even when the answer is false, so callers use it
    // only on true.
    bool BestInDir(const std::string& strDir, bool bExactPass, std::string& strPath) const
    {
        if (bExactPass) {
            strPath = strDir + "/" + strName;
            return IsElfFile(Inside(strPath));
        }
        DIR* pDir = opendir(Inside(strDir).c_str());
        if (pDir == nullptr) {
            return false;
        }
        std::string strBest;
        while (dirent* pEnt = readdir(pDir)) {
            bool bExact = false;
            const std::string strBase = pEnt->d_name;
            // readdir gives names in no useful order, so the whole directory is read. The name
            // tests run first, and only a name that would beat the current best is opened. With
            // "c", a libc.so that is a linker script fails IsElfFile and leaves the place to
            // libc.so.6.
            if (BareNameMatches(strName, strBase, bExact) && !bExact &&
                (strBest.empty() || PreferLibraryName(strBase, strBest)) &&
                IsElfFile(Inside(strDir + "/" + strBase))) {
                strBest = strBase;
            }
        }
        closedir(pDir);
        if (strBest.empty()) {
            return false;
        }
        strPath = strDir + "/" + strBest;
        return true;
    }

    // PATH is this process's own even under another root; its directories are then looked up
    // inside that root. The file must be regular and executable, but need not be ELF.
    bool OnPath(FoundFile& out) const
    {
        for (const std::string& strDir : SplitPath(std::getenv("PATH"))) {
            if (IsRegularFile(Inside(strDir + "/" + strName), true)) {
                return Found(strDir + "/" + strName, "found on PATH", out);
            }
        }
        return false;
    }
};

// stat follows the ns/mnt link to the namespace itself, so equal device and inode mean the same
// namespace. If either cannot be read the answer is false, and the caller keeps going through
// /proc/PID/root.
bool SameMountNamespace(int nPid)
{
    struct stat stTheirs, stOurs;
    return stat(("/proc/" + std::to_string(nPid) + "/ns/mnt").c_str(), &stTheirs) == 0 &&
           stat("/proc/self/ns/mnt", &stOurs) == 0 && stTheirs.st_dev == stOurs.st_dev &&
           stTheirs.st_ino == stOurs.st_ino;
}

// Where the kernel shows this process an open file, as /proc/PID/maps
// names files to it.
std::string ShownPath(const OpenFile& file)
{
    char sz[PATH_MAX];
    const ssize_t n = readlink(file.ProcPath().c_str(), sz, sizeof sz - 1);
    // readlink writes no terminating zero, so the length it returns bounds the string. Failure
    // gives "".
    return n > 0 ? std::string(sz, static_cast<size_t>(n)) : "";
}

std::string Identity(unsigned long long ullDev, unsigned long long ullInode)
{
    return "device " + std::to_string(major(ullDev)) + ":" + std::to_string(minor(ullDev)) +
           ", inode " + std::to_string(ullInode);
}

// In /home/u, "./bin/x" becomes "/home/u/bin/x". In "/" the test of sz[1] avoids a double slash,
// giving "/bin/x". Any ".." is left in place, and if getcwd fails the path stays relative.
std::string Absolute(const std::string& strPath)
{
    if (strPath[0] == '/') {
        return strPath;
    }
    char sz[PATH_MAX];
    if (getcwd(sz, sizeof sz) == nullptr) {
        return strPath;
    }
    std::string strRel = strPath;
    while (strRel.compare(0, 2, "./") == 0) {
        strRel.erase(0, 2);
    }
    return std::string(sz) + (sz[1] != '\0' ? "/" : "") + strRel;
}

}  // namespace

// "c" matches "libc.so.6" through the added "lib"; "libc" matches it through the last line. "foo"
// does not match "foo.so.1", since only names starting with "lib" may go without the prefix.
// bExact is set on every call.
bool BareNameMatches(const std::string& strName, const std::string& strBase, bool& bExact)
{
    bExact = strBase == strName;
    if (bExact) {
        return true;
    }
    if (HasSoSuffix(strBase, "lib" + strName)) {
        return true;
    }
    return strName.compare(0, 3, "lib") == 0 && HasSoSuffix(strBase, strName);
}

// "libc.so.6" has ".so" at 4 and 7 < 9, so it counts as versioned and goes before "libc.so".
// Versions are not compared as numbers: "libfoo.so.2" goes before "libfoo.so.10" because it is
// shorter, and at equal length text order decides, so "libfoo.so.1" goes before "libfoo.so.2".
bool PreferLibraryName(const std::string& strA, const std::string& strB)
{
    auto versioned = [](const std::string& str) {
        const size_t n = str.find(".so");
        return n != std::string::npos && n + 3 < str.size();
    };
    if (versioned(strA) != versioned(strB)) {
        return versioned(strA);
    }
    if (strA.size() != strB.size()) {
        return strA.size() < strB.size();
    }
    return strA < strB;
}

std::vector<MappedPath> MappedFileList(int nPid)
{
    std::vector<MappedPath> vec;
    std::ifstream in("/proc/" + std::to_string(nPid) + "/maps");
    std::string strLine;
    while (std::getline(in, strLine)) {
        const size_t nSlash = strLine.find('/');
        unsigned long long ullInode = 0;
        unsigned uMajor = 0, uMinor = 0;
        char szRange[64] = {};
        if (nSlash == std::string::npos || std::sscanf(strLine.c_str(), "%63s %*s %*s %x:%x %llu",
                                                       szRange, &uMajor, &uMinor, &ullInode) != 4) {
            continue;
        }
        std::string strPath = strLine.substr(nSlash);
        static const std::string kDeleted = " (deleted)";
        if (strPath.size() > kDeleted.size() &&
            strPath.compare(strPath.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
            continue;  // no longer reachable by name
        }
        bool bSeen = false;
        for (const MappedPath& m : vec) {
            bSeen = bSeen || m.strPath == strPath;
        }
        if (!bSeen) {
            vec.push_back(MappedPath{strPath, ullInode, makedev(uMajor, uMinor), szRange});
        }
    }
    return vec;
}

bool OpenFound(FoundFile& file, int nPid, ResolveReason& why)
{
    why.eKind = ResolveReason::kFile;
    if (file.pOpened == nullptr &&
        (file.pOpened = OpenRegular(file.strPath, why.strDetail)) == nullptr) {
        return false;
    }
    if (nPid <= 0) {
        return true;
    }
    struct stat st;
    const std::string strShown = ShownPath(*file.pOpened);
    if (fstat(file.pOpened->Fd(), &st) != 0 || strShown.empty()) {
        return true;  // nothing to hold it against
    }
    for (const MappedPath& m : MappedFileList(nPid)) {
        if (m.strPath != strShown || (m.ullDev == st.st_dev && m.ullInode == st.st_ino)) {
            continue;
        }
        // The process mapped another file under this name (a mount of its
        // own over it, say): that one is what it runs.
        const std::string strMapped = "/proc/" + std::to_string(nPid) + "/map_files/" + m.strRange;
        std::string strWhy;
        std::shared_ptr<const OpenFile> pMapped = OpenRegular(strMapped, strWhy);
        struct stat stMapped;
        if (pMapped == nullptr || fstat(pMapped->Fd(), &stMapped) != 0) {
            why.eKind = ResolveReason::kProcess;
            why.strDetail =
                "process " + std::to_string(nPid) + " has another file mapped under this name (" +
                Identity(m.ullDev, m.ullInode) + "; this one is " + Identity(st.st_dev, st.st_ino) +
                "), and " + strMapped + " cannot be opened (" + strWhy +
                "): not probing a file it "
                "does not run";
            return false;
        }
        file.pOpened = std::move(pMapped);
        file.bByDescriptor = true;
        file.strHow += "; the file of that name here is another one, so the one process " +
                       std::to_string(nPid) + " mapped is probed, through " + strMapped;
        return true;
    }
    return true;
}

bool LocateFile(const std::string& strName, int nPid, FoundFile& out, ResolveReason& why)
{
    why.eKind = ResolveReason::kFile;
    std::string& strWhy = why.strDetail;
    if (strName.empty()) {
        strWhy = "empty file name";
        return false;
    }
    Search s;
    s.strName = strName;
    s.nPid = nPid;
    if (nPid > 0) {
        s.strRoot = "/proc/" + std::to_string(nPid) + "/root";
        if (!Exists("/proc/" + std::to_string(nPid))) {
            why.eKind = ResolveReason::kProcess;
            strWhy = "no process " + std::to_string(nPid);
            return false;
        }
        // The link itself is readable only with the rights to trace the process.
        char szLink[PATH_MAX];
        struct stat stTheirs, stOurs;
        if (readlink(s.strRoot.c_str(), szLink, sizeof szLink) < 0 ||
            stat(s.strRoot.c_str(), &stTheirs) != 0) {
            why.eKind = ResolveReason::kProcess;
            strWhy = "cannot read the root of process " + std::to_string(nPid) + " (" + s.strRoot +
                     "): " + std::strerror(errno);
            return false;
        }
        // Sharing our root and our mounts, its paths are ours: keep them
        // plain.  In a mount namespace of its own the same root may hold
        // other files (a bind mount over a library), seen only through
        // its root.
        if (stat("/", &stOurs) == 0 && stOurs.st_dev == stTheirs.st_dev &&
            stOurs.st_ino == stTheirs.st_ino && SameMountNamespace(nPid)) {
            s.strRoot.clear();
        }
    }
    if (strName.find('/') != std::string::npos) {
        if (!s.strRoot.empty()) {
            const std::string strSeen = strName[0] == '/' ? strName : "/" + strName;
            return s.Found(strSeen, "as process " + std::to_string(nPid) + " sees it", out, strWhy);
        }
        out = FoundFile{Absolute(strName), "", "as given", "", nullptr, false};
        return true;
    }
    if (nPid > 0 && s.InMaps(out)) {
        return true;
    }
    if (s.strRoot.empty() && Exists(strName)) {
        out = FoundFile{Absolute(strName), "", "in the working directory", "", nullptr, false};
        return true;
    }
    if (s.InLibraries(true, out) || s.InLibraries(false, out) || s.OnPath(out)) {
        return true;
    }
    strWhy =
        "no file named '" + strName + "' " +
        (nPid > 0 ? "mapped by process " + std::to_string(nPid) + ", " : std::string("here, ")) +
        "no lib" + strName + ".so* in the loader's cache or the library directories, and no '" +
        strName + "' on PATH" + (!s.strRoot.empty() ? " (looked up under " + s.strRoot + ")" : "");
    return false;
}

}  // namespace movra
