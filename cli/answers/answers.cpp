/*
 * Turns records into a count table and histograms and prints them in the run's format. Make
 * resolves the asked fields and gives each one a pointer to the place where its value will appear.
 * Take refills those places for every record, then feeds the table and the histograms through the
 * pointers, so the same code serves record members, the CPU, the size and the probe name. Write
 * prints what has gathered and clears nothing, so a later Write covers the earlier records as
 * well.
 */
#include "answers/answers.h"

#include "answers/bucket_drawing.h"

namespace movra_cli {

// Resolves all fields before building anything, so the first name that fails returns null with no
// half-made object left behind.
std::unique_ptr<Answers> Answers::Make(const AnswerOptions& opts,
                                       std::shared_ptr<const RecordPlan> pPlan,
                                       std::shared_ptr<ProbeNames> pProbes, Format format,
                                       bool bAfterRecords, std::string& strError)
{
    const bool bProbe = pProbes != nullptr && pProbes->Bound();
    std::vector<AnswerField> fields;
    // The order of these calls sets the field numbers: the count-by fields first, then the
    // histograms in option order. The numbering further down relies on it.
    const auto resolve = [&](const std::string& strName, FieldUse use, const char* pszOption) {
        AnswerField field;
        if (!ResolveField(strName, pPlan.get(), bProbe, use, pszOption, field, strError)) {
            return false;
        }
        fields.push_back(field);
        return true;
    };
    for (const std::string& strName : opts.countBy) {
        if (!resolve(strName, FieldUse::kCount, "--count-by")) {
            return nullptr;
        }
    }
    for (const HistSpec& spec : opts.hists) {
        if (!resolve(spec.strField, FieldUse::kHist, spec.bLinear ? "--lhist" : "--hist")) {
            return nullptr;
        }
    }
    // The plan is moved away here, so every resolve, which looks at it through pPlan, has to come
    // before.
    std::unique_ptr<Answers> p(new Answers(std::move(pPlan)));
    p->m_fields = fields;
    // These two kinds hold for the whole run; Take only rewrites the numbers.
    p->m_cpu.eKind = PickedValue::kSigned;
    p->m_size.eKind = PickedValue::kUnsigned;
    std::size_t nMembers = 0;
    for (const AnswerField& field : fields) {
        nMembers += field.eSource == AnswerField::kColumn ? 1 : 0;
    }
    // The exact number of members is reserved because the loop below stores addresses of elements
    // while still appending. A reallocation would leave the earlier pointers in m_values dangling.
    p->m_members.reserve(nMembers);
    for (const AnswerField& field : fields) {
        switch (field.eSource) {
        case AnswerField::kColumn:
            p->m_members.push_back(Member{field.read, PickedValue()});
            p->m_values.push_back(&p->m_members.back().value);
            break;
        case AnswerField::kCpu:
            p->m_values.push_back(&p->m_cpu);
            break;
        case AnswerField::kSize:
            p->m_values.push_back(&p->m_size);
            break;
        case AnswerField::kProbe:
            p->m_values.push_back(&p->m_probe);
            p->m_pProbes = pProbes;
            break;
        }
    }
    // Runs on from the count-by fields into the histograms. With two count-by fields and one
    // histogram, the table uses fields 0 and 1 and the histogram field 2.
    std::size_t nField = 0;
    if (!opts.countBy.empty()) {
        p->m_pCounts = std::make_unique<CountTable>(opts.countBy);
        for (; nField < opts.countBy.size(); ++nField) {
            p->m_countFields.push_back(nField);
        }
        p->m_countValues.resize(opts.countBy.size());
    }
    for (const HistSpec& spec : opts.hists) {
        Hist hist;
        hist.spec = spec;
        hist.nField = nField++;
        // Whether linear is set later decides which of the two histograms Take fills and Buckets
        // reads.
        if (spec.bLinear) {
            hist.linear.emplace(spec.llMin, spec.llMax, spec.llStep);
        }
        p->m_hists.push_back(std::move(hist));
    }
    p->m_format = format;
    p->m_nTop = opts.uTop;
    // When records are printed first, even the first CSV table needs a blank line ahead of it.
    p->m_bSeparate = bAfterRecords;
    return p;
}

// Refreshes every value before any answer looks at one, since the table and the histograms share
// them through m_values.
void Answers::Take(int nCpu, const void* pData, uint32_t uSize)
{
    for (Member& member : m_members) {
        ValueSlot slot(member.value);
        m_pPlan->Read(member.read, static_cast<const uint8_t*>(pData), uSize, slot);
    }
    // Kept as a 128-bit two's complement, as signed values are: -1 is stored as all ones and reads
    // back as -1 once cast to signed.
    m_cpu.u = static_cast<unsigned __int128>(static_cast<__int128>(nCpu));
    m_size.u = uSize;
    if (m_pProbes != nullptr) {
        m_probe.str = m_pProbes->Name(pData, uSize);  // held by the names, which outlive the run
        // A record without a probe name counts as null, which the table keeps as a value of its
        // own.
        m_probe.eKind = m_probe.str.empty() ? PickedValue::kNull : PickedValue::kString;
    }
    if (m_pCounts != nullptr) {
        for (std::size_t i = 0; i < m_countFields.size(); ++i) {
            m_countValues[i] = m_values[m_countFields[i]];
        }
        m_pCounts->Add(m_countValues.data());
    }
    for (Hist& hist : m_hists) {
        const PickedValue& v = *m_values[hist.nField];
        if (!v.IsInteger()) {
            ++hist.ullMissing;  // a short record: the field is not in it
        } else if (hist.linear) {
            // A signed value keeps its sign. An unsigned one is widened from 64 bits, so 2^64-1
            // goes in as that large number and not as -1.
            hist.linear->Add(v.eKind == PickedValue::kSigned
                                 ? static_cast<__int128>(v.u)
                                 : static_cast<__int128>(static_cast<uint64_t>(v.u)));
        } else if (v.eKind == PickedValue::kSigned) {
            hist.log2.AddSigned(static_cast<int64_t>(v.u));
        } else {
            hist.log2.AddUnsigned(static_cast<uint64_t>(v.u));
        }
    }
}

// Writes the blank line before a table, not after it, so the output never ends in one. The flag
// stays set between calls to Write, so the tables of a later interval are set apart from the
// earlier ones too.
void Answers::Separate(OutBuffer& out)
{
    if (m_bSeparate) {
        out.Append("\r\n");  // between CSV tables
    }
    m_bSeparate = true;
}

void Answers::WriteHist(const Hist& hist, OutBuffer& out)
{
    const std::vector<Bucket> rows = hist.Buckets();
    const std::string strMissing = std::to_string(hist.ullMissing);
    switch (m_format) {
    case Format::kText:
        if (hist.spec.bLinear) {
            out.Append("lhist " + Printable(hist.spec.strField) + ":" +
                       std::to_string(hist.spec.llMin) + ":" + std::to_string(hist.spec.llMax) +
                       ":" + std::to_string(hist.spec.llStep) + ":\n");
        } else {
            out.Append("hist " + Printable(hist.spec.strField) + ":\n");
        }
        DrawBuckets(rows, out);
        if (hist.ullMissing != 0) {
            out.Append("(" + strMissing + " record" + (hist.ullMissing == 1 ? "" : "s") +
                       " too short to hold " + Printable(hist.spec.strField) + ")\n");
        }
        out.Append('\n');  // each answer ends with a blank line, as bpftrace's maps do
        break;
    case Format::kJson:
        AppendBucketsJson(HistOf::kField, hist.spec.strField, rows, out, hist.ullMissing);
        break;
    case Format::kCsv:
        // The CSV rows hold buckets only; the number of short records is given in text and JSON.
        Separate(out);
        AppendBucketsCsv(HistOf::kField, hist.spec.strField, rows, out);
        break;
    }
}

// The count table comes first, then the histograms in option order. In JSON each answer is a
// document of its own, so nothing is needed to separate them.
void Answers::Write(OutBuffer& out)
{
    if (m_pCounts != nullptr) {
        switch (m_format) {
        case Format::kText:
            out.Append("count by " + Printable(m_pCounts->Name()) + ":\n");
            m_pCounts->Draw(m_nTop, out);
            out.Append('\n');
            break;
        case Format::kJson:
            m_pCounts->AppendJson(m_nTop, out);
            break;
        case Format::kCsv:
            Separate(out);
            m_pCounts->AppendCsv(m_nTop, out);
            break;
        }
    }
    for (const Hist& hist : m_hists) {
        WriteHist(hist, out);
    }
}

}  // namespace movra_cli
