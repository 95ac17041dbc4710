/*
 * Holds one fuzz input to two rules: a refusal by the object pre-check must carry a reason, and
 * the same bytes walked through each compiled record plan must give JSON that parses and text
 * without a newline. The plans are compiled on the first decode and shared by later ones. A broken
 * rule goes to stderr with the offending output and aborts the process.
 */
#include "object_input.h"

#include "bpf_elf_check.h"
#include "object/record_plan.h"
#include "encoding/encoder.h"
#include "encoding/out_buffer.h"

#include <bpf/btf.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace movra_fuzz {

namespace {

using movra_cli::JsonEncoder;
using movra_cli::TextEncoder;

[[noreturn]] void Fail(const std::string& strWhat, std::string_view out)
{
    std::fprintf(stderr, "%s: %.*s\n", strWhat.c_str(), static_cast<int>(out.size()), out.data());
    std::abort();
}

// Compiled once per process: the fixture does not change between inputs.
const std::vector<movra_cli::RecordPlan>& Plans(const char* pszObject)
{
    // The initializer runs on the first call alone, so that call's pszObject decides the plans for
    // the whole process.
    static const std::vector<movra_cli::RecordPlan> plans = [pszObject] {
        std::vector<movra_cli::RecordPlan> vec;
        btf* pBtf = btf__parse(pszObject, nullptr);
        if (pBtf == nullptr) {
            Fail("cannot read the BTF of", pszObject);
        }
        for (const movra_cli::RecordType& type : movra_cli::ListRecordTypes(pBtf)) {
            movra_cli::RecordPlan plan;
            movra_cli::PlanError why;
            // A type that does not compile is passed over; an object where none compiles is fatal
            // below, since DecodeRecord would then loop over nothing and pass.
            if (plan.Compile(pBtf, type.uId, why)) {
                vec.push_back(std::move(plan));
            }
        }
        // The plans are walked after this, so a RecordPlan must not point into pBtf.
        btf__free(pBtf);
        if (vec.empty()) {
            Fail("no record type compiles in", pszObject);
        }
        return vec;
    }();
    return plans;
}

}  // namespace

void CheckObject(const uint8_t* pData, size_t nSize)
{
    std::string strError;
    if (!movra::CheckBpfElfImage(pData, nSize, strError) && strError.empty()) {
        Fail("refused without a reason", "");
    }
}

void DecodeRecord(const char* pszObject, const uint8_t* pData, size_t nSize)
{
    movra_cli::OutBuffer out;
    for (const movra_cli::RecordPlan& plan : Plans(pszObject)) {
        out.Clear();
        {
            // The block destroys the encoder before out is read, so the check sees whatever its
            // destructor may write.
            JsonEncoder enc(out);
            plan.Walk(pData, nSize, enc);
        }
        if (!nlohmann::json::accept(out.View())) {
            Fail("invalid JSON for " + plan.TypeName(), out.View());
        }
        out.Clear();
        {
            TextEncoder enc(out);
            plan.Walk(pData, nSize, enc);
        }
        if (out.View().find('\n') != std::string_view::npos) {
            Fail("a newline in the text of " + plan.TypeName(), out.View());
        }
    }
}

}  // namespace movra_fuzz
