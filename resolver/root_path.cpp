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

}  // namespace

bool PathInRoot(const std::string& strRoot, const std::string& strPath, std::string& strOut, std::string& strWhy)
{
    std::vector<std::string> vecTodo, vecDone;
    PushComponents(strPath, vecTodo);
    int nLinks = 0;
    while (!vecTodo.empty()) {
        const std::string strPart = vecTodo.back();
        vecTodo.pop_back();
        if (strPart == ".") {
            continue;
        }
        if (strPart == "..") {
            if (!vecDone.empty()) {
                vecDone.pop_back();
            }
            continue;
        }
        vecDone.push_back(strPart);
        const std::string strHere = strRoot + Joined(vecDone);
        struct stat st;
        if (lstat(strHere.c_str(), &st) != 0) {
            // Nothing below a missing component can exist: keep the rest.
            while (!vecTodo.empty()) {
                vecDone.push_back(vecTodo.back());
                vecTodo.pop_back();
            }
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            continue;
        }
        if (++nLinks > kMaxLinks) {
            strWhy = strPath + ": " + std::strerror(ELOOP);
            return false;
        }
        char szTarget[PATH_MAX];
        const ssize_t n = readlink(strHere.c_str(), szTarget, sizeof szTarget - 1);
        if (n < 0) {
            strWhy = strPath + ": " + std::strerror(errno);
            return false;
        }
        szTarget[n] = '\0';
        vecDone.pop_back();
        if (szTarget[0] == '/') {
            vecDone.clear();
        }
        PushComponents(szTarget, vecTodo);
    }
    strOut = Joined(vecDone);
    return true;
}

int OpenInRoot(int nRootFd, const std::string& strPath, std::string& strInside, std::string& strWhy)
{
    std::vector<std::string> vecTodo, vecDone;
    std::vector<int> vecDirs;  // open directories below the root, the innermost last
    PushComponents(strPath, vecTodo);
    auto backToRoot = [&] {
        for (const int fd : vecDirs) {
            close(fd);
        }
        vecDirs.clear();
        vecDone.clear();
    };
    auto fail = [&](int nErrno) {
        backToRoot();
        strWhy = std::string("cannot open: ") + std::strerror(nErrno);
        return -1;
    };
    int nLinks = 0;
    while (!vecTodo.empty()) {
        const std::string strPart = vecTodo.back();
        vecTodo.pop_back();
        if (strPart == ".") {
            continue;
        }
        if (strPart == "..") {
            if (!vecDirs.empty()) {
                close(vecDirs.back());
                vecDirs.pop_back();
                vecDone.pop_back();
            }
            continue;
        }
        const int fd = openat(vecDirs.empty() ? nRootFd : vecDirs.back(), strPart.c_str(),
                              O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            const int nErrno = errno;
            if (fd >= 0) {
                close(fd);
            }
            return fail(nErrno);
        }
        if (S_ISLNK(st.st_mode)) {
            char szTarget[PATH_MAX];
            const ssize_t n = ++nLinks > kMaxLinks ? -1 : readlinkat(fd, "", szTarget, sizeof szTarget - 1);
            const int nErrno = nLinks > kMaxLinks ? ELOOP : errno;
            close(fd);
            if (n < 0) {
                return fail(nErrno);
            }
            szTarget[n] = '\0';
            if (szTarget[0] == '/') {
                backToRoot();
            }
            PushComponents(szTarget, vecTodo);
            continue;
        }
        vecDone.push_back(strPart);
        if (vecTodo.empty()) {
            strInside = Joined(vecDone);
            backToRoot();
            return fd;
        }
        if (!S_ISDIR(st.st_mode)) {
            close(fd);
            return fail(ENOTDIR);
        }
        vecDirs.push_back(fd);
    }
    // The path named the root itself (or a directory, after "..").
    strInside = Joined(vecDone);
    const int fd = openat(vecDirs.empty() ? nRootFd : vecDirs.back(), ".", O_PATH | O_CLOEXEC);
    backToRoot();
    return fd >= 0 ? fd : fail(errno);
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
