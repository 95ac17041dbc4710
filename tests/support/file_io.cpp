/*
 * Reads and writes whole files as raw bytes, collects a shell command's output, and asks the
 * loader for the C library's path.
 */
#include "file_io.h"

#include <cstdio>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace movra_test {

std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WriteFile(const std::string& strPath, const std::string& strData)
{
    // The temporary stream closes at the end of this statement, so the data is flushed before the
    // path is returned.
    std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strData;
    return strPath;
}

std::string ShellOutput(const std::string& strCommand)
{
    std::string strOut;
    FILE* p = popen(strCommand.c_str(), "r");
    if (p == nullptr) {
        return strOut;
    }
    char sz[4096];
    size_t n;
    while ((n = std::fread(sz, 1, sizeof sz, p)) > 0) {
        strOut.append(sz, n);
    }
    pclose(p);
    return strOut;
}

std::string LibcPath()
{
    Dl_info info{};
    // Names the loaded object that holds getpid's address; the fixed path is used when there is
    // none.
    if (dladdr(reinterpret_cast<void*>(&getpid), &info) == 0 || info.dli_fname == nullptr) {
        return "/lib/x86_64-linux-gnu/libc.so.6";
    }
    return info.dli_fname;
}

}  // namespace movra_test
