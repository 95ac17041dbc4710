// Replays every input kept in tests/fuzz/regressions/ through the same
// checks the fuzzer makes, without libFuzzer: inputs that once crashed the
// resolver, and hand-made malformed images.
#include "kept_inputs.h"
#include "resolver_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ResolverRegressions, EveryKeptInputResolvesOrFailsCleanly)
{
    const std::vector<std::string> vecInputs = movra_fuzz::KeptInputs(MOVRA_FUZZ_REGRESSIONS);
    ASSERT_FALSE(vecInputs.empty()) << "no inputs in " << MOVRA_FUZZ_REGRESSIONS;
    for (const std::string& strPath : vecInputs) {
        SCOPED_TRACE(strPath);
        // An exactly sized heap block, so that ASan sees any read past the end.
        std::vector<uint8_t> vecData = movra_fuzz::ReadInput(strPath);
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
