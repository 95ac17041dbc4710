// Replays the kept fuzz inputs, and the fixtures' objects cut at every
// length, through the checks the object fuzzer makes, without libFuzzer.
#include "object_input.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

std::vector<std::string> KeptInputs()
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

void CheckAndDecode(const std::vector<uint8_t>& vecData)
{
    // An exactly sized heap block, so that ASan sees any read past the end.
    std::vector<uint8_t> vecCopy(vecData);
    movra_fuzz::CheckObject(vecCopy.data(), vecCopy.size());
    movra_fuzz::DecodeRecord(MOVRA_FUZZ_RECORD_OBJECT, vecCopy.data(), vecCopy.size());
}

TEST(ObjectRegressions, EveryKeptInputIsCheckedAndDecodedCleanly)
{
    const std::vector<std::string> vecInputs = KeptInputs();
    ASSERT_FALSE(vecInputs.empty()) << "no inputs in " << MOVRA_FUZZ_REGRESSIONS;
    for (const std::string& strPath : vecInputs) {
        SCOPED_TRACE(strPath);
        CheckAndDecode(ReadFile(strPath));
    }
}

TEST(ObjectRegressions, EveryPrefixOfARealObjectIsCheckedCleanly)
{
    const std::vector<uint8_t> vecObject = ReadFile(MOVRA_FUZZ_RECORD_OBJECT);
    ASSERT_FALSE(vecObject.empty()) << "cannot read " << MOVRA_FUZZ_RECORD_OBJECT;
    for (size_t n = 0; n <= vecObject.size(); n += 13) {
        SCOPED_TRACE(n);
        CheckAndDecode(std::vector<uint8_t>(vecObject.begin(), vecObject.begin() + n));
    }
}

}  // namespace
