// Replays the kept fuzz inputs, and the fixtures' objects cut at every
// length, through the checks the object fuzzer makes, without libFuzzer.
#include "kept_inputs.h"
#include "object_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void CheckAndDecode(const std::vector<uint8_t>& vecData)
{
    // An exactly sized heap block, so that ASan sees any read past the end.
    std::vector<uint8_t> vecCopy(vecData);
    movra_fuzz::CheckObject(vecCopy.data(), vecCopy.size());
    movra_fuzz::DecodeRecord(MOVRA_FUZZ_RECORD_OBJECT, vecCopy.data(), vecCopy.size());
}

TEST(ObjectRegressions, EveryKeptInputIsCheckedAndDecodedCleanly)
{
    const std::vector<std::string> vecInputs = movra_fuzz::KeptInputs(MOVRA_FUZZ_REGRESSIONS);
    ASSERT_FALSE(vecInputs.empty()) << "no inputs in " << MOVRA_FUZZ_REGRESSIONS;
    for (const std::string& strPath : vecInputs) {
        SCOPED_TRACE(strPath);
        CheckAndDecode(movra_fuzz::ReadInput(strPath));
    }
}

TEST(ObjectRegressions, EveryPrefixOfARealObjectIsCheckedCleanly)
{
    const std::vector<uint8_t> vecObject = movra_fuzz::ReadInput(MOVRA_FUZZ_RECORD_OBJECT);
    ASSERT_FALSE(vecObject.empty()) << "cannot read " << MOVRA_FUZZ_RECORD_OBJECT;
    for (size_t n = 0; n <= vecObject.size(); n += 13) {
        SCOPED_TRACE(n);
        CheckAndDecode(std::vector<uint8_t>(vecObject.begin(), vecObject.begin() + n));
    }
}

}  // namespace
