// What `run` is asked to answer from the records it receives: counts by
// the values of some fields, and histograms of integer fields.  Pure text
// handling; the fields are looked up in the record type later
// (answers/answer_field.h).
#ifndef MOVRA_CLI_ANSWER_OPTIONS_H
#define MOVRA_CLI_ANSWER_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace movra_cli {

// --hist FIELD, or --lhist FIELD:MIN:MAX:STEP.
struct HistSpec {
    std::string strField;
    bool bLinear = false;
    int64_t llMin = 0;  // the linear one's buckets: [MIN, MIN+STEP), ... up to MAX
    int64_t llMax = 0;
    int64_t llStep = 0;
};

struct AnswerOptions {
    std::vector<std::string> countBy;  // --count-by, in order: one tuple
    std::vector<HistSpec> hists;       // --hist and --lhist, in order
    uint32_t uTop = 20;                // --top: rows of the count table
    bool bPrint = false;               // --print: the records as well

    bool Any() const { return !countBy.empty() || !hists.empty(); }
};

// The most buckets a linear histogram may have between MIN and MAX.
constexpr int64_t kMaxLinearBuckets = 1000;

// FIELD:MIN:MAX:STEP, with MIN < MAX, STEP > 0 dividing MAX - MIN, and
// at most kMaxLinearBuckets buckets.  False with strError (naming the
// option) when it is not.
bool ParseLinearSpec(const std::string& strText, HistSpec& out, std::string& strError);

}  // namespace movra_cli

#endif
