/*
 * Identifies files by device and inode, following symlinks, and finds the executable's own
 * directory.
 */
#include "process/files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace movra_cli {

bool SameFile(const std::string& strA, const std::string& strB)
{
    struct stat a, b;
    return stat(strA.c_str(), &a) == 0 && stat(strB.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

std::string ExeDir()
{
    char sz[4096];
    ssize_t n = readlink("/proc/self/exe", sz, sizeof(sz) - 1);
    if (n <= 0) {
        return "";
    }
    std::string str(sz, static_cast<size_t>(n));
    // "/opt/bin/tool" gives "/opt/bin"; "/tool" gives "".
    return str.substr(0, str.rfind('/'));
}

}  // namespace movra_cli
