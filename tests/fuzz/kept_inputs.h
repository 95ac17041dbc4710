#ifndef MOVRA_FUZZ_KEPT_INPUTS_H
#define MOVRA_FUZZ_KEPT_INPUTS_H

// The inputs kept in a regressions folder, for the tests that replay them.

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace movra_fuzz {

inline std::vector<uint8_t> ReadInput(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Every file of strDir but the hidden ones.
inline std::vector<std::string> KeptInputs(const std::string& strDir)
{
    std::vector<std::string> vec;
    if (DIR* pDir = opendir(strDir.c_str())) {
        while (dirent* pEnt = readdir(pDir)) {
            if (pEnt->d_name[0] != '.') {
                vec.push_back(strDir + "/" + pEnt->d_name);
            }
        }
        closedir(pDir);
    }
    return vec;
}

}  // namespace movra_fuzz

#endif
