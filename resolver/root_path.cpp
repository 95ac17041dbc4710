#include "root_path.h"

#include <cerrno>
#include <climits>
#include <cstring>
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
