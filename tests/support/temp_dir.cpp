#include "temp_dir.h"

#include <cstdio>
#include <ftw.h>
#include <stdlib.h>

namespace movra_test {

TempDir::TempDir(const std::string& strTag)
{
    std::string strTemplate = "/tmp/" + strTag + "-XXXXXX";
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
    nftw(m_strDir.c_str(),
         [](const char* szPath, const struct stat*, int, struct FTW*) { return std::remove(szPath); },
         16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace movra_test
