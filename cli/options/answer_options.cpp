/*
 * Turns the text of one --lhist option into a HistSpec, or into an error message that quotes the
 * option. ParseLinearSpec cuts the text at its last three colons, has ParseSignedDecimal read the
 * three numbers, and then checks them against each other. The result is built in a local and
 * copied to the caller's only after the last check, so a failure leaves the caller's spec as it
 * was.
 */
#include "options/answer_options.h"

#include "numbers.h"

#include <string_view>

namespace movra_cli {
namespace {

// An optional '-', then decimal digits, within int64_t.
bool ParseSignedDecimal(std::string_view str, int64_t& out)
{
    const bool bNegative = !str.empty() && str.front() == '-';
    if (bNegative) {
        str.remove_prefix(1);
    }
    uint64_t ull = 0;
    // The negative side reaches one further: for "-9223372036854775808" the magnitude 2^63 is
    // allowed, 0 - ull wraps to 2^63 again, and the cast gives INT64_MIN.
    const uint64_t ullLimit = bNegative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
    if (!movra::ParseDecimal(str, 0, ullLimit, ull)) {
        return false;
    }
    out = bNegative ? static_cast<int64_t>(0 - ull) : static_cast<int64_t>(ull);
    return true;
}

}  // namespace

bool ParseLinearSpec(const std::string& strText, HistSpec& out, std::string& strError)
{
    const std::string strWhat = "--lhist '" + strText + "': ";
    // Member names hold no ':', so the last three separate the numbers.
    std::size_t nColons[3];
    std::size_t nBefore = strText.size();
    for (int i = 2; i >= 0; --i) {
        // Searching from the right, "a:b:0:100:10" yields the field "a:b" and the numbers 0, 100
        // and 10. The test for 0 stops the search when a colon was the first character, as nBefore
        // - 1 would wrap.
        nColons[i] = nBefore == 0 ? std::string::npos : strText.rfind(':', nBefore - 1);
        if (nColons[i] == std::string::npos) {
            strError = strWhat + "expected FIELD:MIN:MAX:STEP";
            return false;
        }
        nBefore = nColons[i];
    }
    HistSpec spec;
    spec.bLinear = true;
    spec.strField = strText.substr(0, nColons[0]);
    const std::string_view text(strText);
    const std::string_view strMin = text.substr(nColons[0] + 1, nColons[1] - nColons[0] - 1);
    const std::string_view strMax = text.substr(nColons[1] + 1, nColons[2] - nColons[1] - 1);
    const std::string_view strStep = text.substr(nColons[2] + 1);
    if (spec.strField.empty()) {
        strError = strWhat + "missing FIELD: expected FIELD:MIN:MAX:STEP";
        return false;
    }
    if (!ParseSignedDecimal(strMin, spec.llMin) || !ParseSignedDecimal(strMax, spec.llMax) ||
        !ParseSignedDecimal(strStep, spec.llStep)) {
        strError = strWhat + "MIN, MAX and STEP must be decimal integers";
        return false;
    }
    if (spec.llMin >= spec.llMax) {
        strError = strWhat + "MIN must be less than MAX";
        return false;
    }
    if (spec.llStep <= 0) {
        strError = strWhat + "STEP must be positive";
        return false;
    }
    // In 128 bits: MAX - MIN may not fit in 64.
    const __int128 llRange = static_cast<__int128>(spec.llMax) - spec.llMin;
    // For 0:100:30 the remainder is 10, so the last bucket would run past MAX, and the spec is
    // refused.
    if (llRange % spec.llStep != 0) {
        strError = strWhat + "STEP must divide MAX - MIN";
        return false;
    }
    if (llRange / spec.llStep > kMaxLinearBuckets) {
        strError = strWhat + "more than " + std::to_string(kMaxLinearBuckets) +
                   " buckets between MIN and MAX; give a larger STEP";
        return false;
    }
    out = spec;
    return true;
}

}  // namespace movra_cli
