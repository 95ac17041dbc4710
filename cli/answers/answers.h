// The answers a run gives from its records: one count table by the tuple
// of the --count-by fields, and each --hist and --lhist.  Each field is
// read straight from the record where the plan put it, compiled once; the
// record is never walked whole.  Integers are counted without allocating.
#ifndef MOVRA_CLI_ANSWERS_H
#define MOVRA_CLI_ANSWERS_H

#include "answers/answer_field.h"
#include "options/answer_options.h"
#include "answers/count_table.h"
#include "answers/picked_value.h"
#include "answers/histogram.h"
#include "options/common_options.h"
#include "object/record_plan.h"
#include "output/probe_names.h"
#include "encoding/out_buffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace movra_cli {

class Answers {
public:
    // Null, with strError (a usage error), when a field is not in the
    // record type or cannot serve its answer.  pPlan: the --record type;
    // null for records that are not decoded.  pProbes: bound to the type's
    // cookie member, for the field probe; may be null.  bAfterRecords: the
    // records are printed too, ahead of the answers.
    static std::unique_ptr<Answers> Make(const AnswerOptions& opts,
                                         std::shared_ptr<const RecordPlan> pPlan,
                                         std::shared_ptr<ProbeNames> pProbes, Format format,
                                         bool bAfterRecords, std::string& strError);

    void Take(int nCpu, const void* pData, uint32_t uSize);
    // Every answer so far, in the format; at the end and at each interval.
    void Write(OutBuffer& out);

private:
    struct Hist {
        HistSpec spec;
        std::size_t nField;  // into m_fields
        Log2Histogram log2;
        std::optional<LinearHistogram> linear;
        uint64_t ullMissing = 0;  // records too short to hold the field
        std::vector<Bucket> Buckets() const { return linear ? linear->Buckets() : log2.Buckets(); }
    };

    // A member of the record type that some answer reads.
    struct Member {
        RecordPlan::ColumnRead read;
        PickedValue value;
    };

    explicit Answers(std::shared_ptr<const RecordPlan> pPlan) : m_pPlan(std::move(pPlan)) {}
    void WriteHist(const Hist& hist, OutBuffer& out);
    void Separate(OutBuffer& out);

    std::shared_ptr<const RecordPlan> m_pPlan;
    std::vector<Member> m_members;  // never resized once made: m_values points in
    std::vector<AnswerField> m_fields;
    std::vector<const PickedValue*> m_values;  // per field, valid after Take's reads
    PickedValue m_cpu, m_size, m_probe;
    std::shared_ptr<ProbeNames> m_pProbes;  // set when a field is probe
    std::unique_ptr<CountTable> m_pCounts;
    std::vector<std::size_t> m_countFields;         // into m_fields
    std::vector<const PickedValue*> m_countValues;  // reused per record
    std::vector<Hist> m_hists;
    Format m_format = Format::kText;
    std::size_t m_nTop = 20;
    bool m_bSeparate = false;  // something came before the next CSV table
};

}  // namespace movra_cli

#endif
