/*
 * Makes a uniquely named directory for a test and deletes the whole tree when the object goes. An
 * empty m_strDir marks a failed creation, and the destructor then removes nothing.
 */
#include "temp_dir.h"

#include <cstdio>
#include <ftw.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace movra_test {

TempDir::TempDir(const std::string& strTag)
{
    std::string strTemplate = "/tmp/" + strTag + "-XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so strTemplate holds the real path
    // afterwards.
    if (mkdtemp(&strTemplate[0]) != nullptr) {
        m_strDir = strTemplate;
    }
}

TempDir::~TempDir()
{
    if (m_strDir.empty()) {
        return;
    }
    // Depth first and without following links: what a test left inside goes
    // first, and nothing outside is touched.
    nftw(
        m_strDir.c_str(),
        [](const char* szPath, const struct stat*, int, struct FTW*) {
            // A nonzero result from remove stops the walk.
            return std::remove(szPath);
        },
        16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::Fifo(const std::string& strName) const
{
    const std::string strPath = Path(strName);
    mkfifo(strPath.c_str(), 0600);
    return strPath;
}

std::string TempDir::Socket(const std::string& strName) const
{
    const std::string strPath = Path(strName);
    const int nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", strPath.c_str());
    if (nFd >= 0) {
        // Binding is what creates the file; nothing listens on it.
        bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        close(nFd);
    }
    return strPath;
}

}  // namespace movra_test
