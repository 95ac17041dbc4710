#include "root_path.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace movra {
namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Components in reverse order, so that the next one is at the back.
void PushComponents(const std::string& strPath, std::vector<std::string>& vecTodo)
{
    std::vector<std::string> vec;
    size_t nStart = 0;
    while (nStart <= strPath.size()) {
        const size_t nSlash = strPath.find('/', nStart);
        const size_t nEnd = nSlash == std::string::npos ? strPath.size() : nSlash;
        if (nEnd > nStart) {
            vec.push_back(strPath.substr(nStart, nEnd - nStart));
        }
        nStart = nEnd + 1;
    }
    vecTodo.insert(vecTodo.end(), vec.rbegin(), vec.rend());
}

std::string Joined(const std::vector<std::string>& vec)
{
    std::string str;
    for (const std::string& strPart : vec) {
        str += "/" + strPart;
    }
    return str.empty() ? "/" : str;
}

// What a component turned out to be, for Walk.
enum : int { kEntered = 0, kLink = -1, kMissing = -2 };  // else an errno

// The lookup both walks make: components taken in turn, "." skipped, ".."
// and links resolved by Steps, an absolute link starting again at the root,
// and no more links followed than the kernel would.  Steps has Up(),
// ToRoot() and Enter(name, bLast, bMayFollow, strLink), which gives kEntered,
// kLink with the link's target, kMissing, or an errno.  kMissing leaves the
// rest in vecTodo.
template <class Steps>
int Walk(std::vector<std::string>& vecTodo, Steps& steps)
{
    int nLinks = 0;
    while (!vecTodo.empty()) {
        const std::string strPart = std::move(vecTodo.back());
        vecTodo.pop_back();
        if (strPart == ".") {
            continue;
        }
        if (strPart == "..") {
            steps.Up();
            continue;
        }
        std::string strLink;
        const int nStep = steps.Enter(strPart, vecTodo.empty(), nLinks < kMaxLinks, strLink);
        if (nStep != kLink) {
            if (nStep != kEntered) {
                return nStep;
            }
            continue;
        }
        ++nLinks;
        if (strLink[0] == '/') {
            steps.ToRoot();
        }
        PushComponents(strLink, vecTodo);
    }
    return kEntered;
}

// By path, from here: each component looked at with lstat.
struct PathSteps {
    const std::string& strRoot;
    std::vector<std::string> vecDone;

    void Up()
    {
        if (!vecDone.empty()) {
            vecDone.pop_back();
        }
    }
    void ToRoot() { vecDone.clear(); }
    int Enter(const std::string& strPart, bool, bool bMayFollow, std::string& strLink)
    {
        vecDone.push_back(strPart);
        const std::string strHere = strRoot + Joined(vecDone);
        struct stat st;
        if (lstat(strHere.c_str(), &st) != 0) {
            return kMissing;
        }
        if (!S_ISLNK(st.st_mode)) {
            return kEntered;
        }
        if (!bMayFollow) {
            return ELOOP;
        }
        char szTarget[PATH_MAX];
        const ssize_t n = readlink(strHere.c_str(), szTarget, sizeof szTarget - 1);
        if (n < 0) {
            return errno;
        }
        vecDone.pop_back();
        strLink.assign(szTarget, static_cast<size_t>(n));
        return kLink;
    }
};

// By descriptor: each component opened relative to the directory before it.
struct DescriptorSteps {
    int nRootFd;
    std::vector<std::string> vecDone;
    std::vector<int> vecDirs;  // open directories below the root, the innermost last
    int nLast = -1;            // the file the walk reached

    ~DescriptorSteps() { ToRoot(); }
    int Here() const { return vecDirs.empty() ? nRootFd : vecDirs.back(); }
    void Up()
    {
        if (!vecDirs.empty()) {
            close(vecDirs.back());
            vecDirs.pop_back();
            vecDone.pop_back();
        }
    }
    void ToRoot()
    {
        for (const int fd : vecDirs) {
            close(fd);
        }
        vecDirs.clear();
        vecDone.clear();
    }
    int Enter(const std::string& strPart, bool bLast, bool bMayFollow, std::string& strLink)
    {
        const int fd = openat(Here(), strPart.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            const int nErrno = errno;
            if (fd >= 0) {
                close(fd);
            }
            return nErrno;
        }
        if (S_ISLNK(st.st_mode)) {
            char szTarget[PATH_MAX];
            const ssize_t n = bMayFollow ? readlinkat(fd, "", szTarget, sizeof szTarget - 1) : -1;
            const int nErrno = bMayFollow ? errno : ELOOP;
            close(fd);
            if (n < 0) {
                return nErrno;
            }
            strLink.assign(szTarget, static_cast<size_t>(n));
            return kLink;
        }
        vecDone.push_back(strPart);
        if (bLast) {
            nLast = fd;
            return kEntered;
        }
        if (!S_ISDIR(st.st_mode)) {
            close(fd);
            return ENOTDIR;
        }
        vecDirs.push_back(fd);
        return kEntered;
    }
};

}  // namespace

bool PathInRoot(const std::string& strRoot, const std::string& strPath, std::string& strOut,
                std::string& strWhy)
{
    std::vector<std::string> vecTodo;
    PushComponents(strPath, vecTodo);
    PathSteps steps{strRoot, {}};
    const int nResult = Walk(vecTodo, steps);
    if (nResult == kMissing) {
        // Nothing below a missing component can exist: keep the rest.
        steps.vecDone.insert(steps.vecDone.end(), vecTodo.rbegin(), vecTodo.rend());
    } else if (nResult != kEntered) {
        strWhy = strPath + ": " + std::strerror(nResult);
        return false;
    }
    strOut = Joined(steps.vecDone);
    return true;
}

int OpenInRoot(int nRootFd, const std::string& strPath, std::string& strInside, std::string& strWhy)
{
    std::vector<std::string> vecTodo;
    PushComponents(strPath, vecTodo);
    DescriptorSteps steps{nRootFd, {}, {}};
    int nResult = Walk(vecTodo, steps);
    int fd = steps.nLast;
    if (nResult == kEntered && fd < 0) {
        // The path named the root itself (or a directory, after "..").
        fd = openat(steps.Here(), ".", O_PATH | O_CLOEXEC);
        nResult = fd >= 0 ? kEntered : errno;
    }
    if (nResult != kEntered) {
        strWhy = std::string("cannot open: ") + std::strerror(nResult);
        return -1;
    }
    strInside = Joined(steps.vecDone);
    return fd;
}

std::string OpenablePath(const std::string& strRoot, const std::string& strPath)
{
    if (strRoot.empty()) {
        return strPath;
    }
    std::string strInside, strWhy;
    if (!PathInRoot(strRoot, strPath, strInside, strWhy)) {
        return "";
    }
    return strRoot + strInside;
}

}  // namespace movra
