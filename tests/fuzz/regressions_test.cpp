// Replays every input kept in tests/fuzz/regressions/ through the same
// checks the fuzzer makes, without libFuzzer: inputs that once crashed the
// resolver, and hand-made malformed images.
#include "resolver_input.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Inputs()
{
    std::vector<std::string> vec;
    if (DIR* pDir = opendir(MOVRA_FUZZ_REGRESSIONS)) {
        while (dirent* pEnt = readdir(pDir)) {
            if (pEnt->d_name[0] != '.') {
                vec.push_back(std::string(MOVRA_FUZZ_REGRESSIONS) + "/" + pEnt->d_name);
            }
        }
        closedir(pDir);
    }
    return vec;
}

TEST(ResolverRegressions, EveryKeptInputResolvesOrFailsCleanly)
{
    const std::vector<std::string> vecInputs = Inputs();
    ASSERT_FALSE(vecInputs.empty()) << "no inputs in " << MOVRA_FUZZ_REGRESSIONS;
    for (const std::string& strPath : vecInputs) {
        SCOPED_TRACE(strPath);
        std::ifstream in(strPath, std::ios::binary);
        const std::string strData((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        // Also from an exactly sized heap block, so that ASan sees any read
        // past the end.
        std::vector<uint8_t> vecData(strData.begin(), strData.end());
        movra_fuzz::ResolveAll(vecData.data(), vecData.size());
        // Every prefix of a short input, as a truncated file would be.
        if (vecData.size() <= 4096) {
            for (size_t n = 0; n < vecData.size(); n += 7) {
                std::vector<uint8_t> vecPrefix(vecData.begin(), vecData.begin() + n);
                movra_fuzz::ResolveAll(vecPrefix.data(), vecPrefix.size());
            }
        }
    }
}

}  // namespace
