// `--format csv`: one row per record under one header row (RFC 4180), with
// JSON's field names and values; loss and drop reports are not rows, so
// they go to stderr as text lines.
#include "encoding/encoder.h"
#include "output/sink.h"
#include "output/sink_text.h"
#include "encoding/timestamp.h"

#include <cstdio>

namespace movra_cli {
namespace {

class CsvSink final : public RecordSink {
public:
    explicit CsvSink(RecordDecoding decoding) : m_decoding(std::move(decoding)) {}

    void Record(const RecordView& rec, OutBuffer& out) override
    {
        CsvEncoder enc(out, m_cell);
        // The header waits for the first record, so a run that receives none writes no header
        // either.
        if (!m_bHeader) {
            Header(enc);
            m_bHeader = true;
        }
        const auto* p = static_cast<const uint8_t*>(rec.pData);
        if (m_decoding.bTimestamps) {
            enc.Unsigned(rec.ullTimeNs);
        }
        enc.Signed(rec.nCpu);
        enc.Unsigned(rec.uSize);
        // Whether the column exists depends on the binding, which is fixed for the run; whether
        // this record has a name decides only what its cell holds.
        if (m_decoding.pProbes != nullptr) {
            if (rec.svProbe.empty()) {
                enc.Skip(1);
            } else {
                enc.String(rec.svProbe);
            }
        }
        if (const RecordPlan* pPlan = m_decoding.pRecord.get()) {
            pPlan->Walk(p, rec.uSize, enc);
            // These two cells are "truncated" and "data". A complete record of 16 bytes from CPU 0
            // with members 1 and 2 ends in two empty cells, as in "0,16,1,2,,"; a short one gets
            // true and its raw bytes.
            if (pPlan->IsTruncated(rec.uSize)) {
                enc.Bool(true);
                enc.Bytes(p, rec.uSize);
            } else {
                enc.Skip(2);
            }
        } else if (const DemoView* pDemo = m_decoding.pDemo.get()) {
            if (pDemo->Walk(p, rec.uSize, enc)) {
                enc.Skip(1);
            } else {
                // Steps over the demo's columns to put the raw bytes under "data". The count comes
                // from the array itself, so it follows changes to kColumns, but it holds only if a
                // failing Walk has written no cell.
                enc.Skip(sizeof(DemoView::kColumns) / sizeof(DemoView::kColumns[0]));
                enc.Bytes(p, rec.uSize);
            }
        } else {
            enc.Bytes(p, rec.uSize);
        }
        enc.EndRow();
    }

    void Lost(int nCpu, uint64_t ullCount, uint64_t ullTimeNs, OutBuffer&) override
    {
        m_line.Clear();
        Time(ullTimeNs);
        AppendTextLost(m_line, nCpu, ullCount);
        ToStderr();
    }

    void Dropped(uint64_t ullCount, uint64_t ullTimeNs, OutBuffer&) override
    {
        m_line.Clear();
        Time(ullTimeNs);
        m_line.Append("dropped count=");
        m_line.AppendInt(ullCount);
        m_line.Append('\n');
        ToStderr();
    }

    bool IsMachineReadable() const override { return true; }
    bool NeedsTime() const override { return m_decoding.bTimestamps; }

private:
    void Header(CsvEncoder& enc)
    {
        if (m_decoding.bTimestamps) {
            enc.Cell("ts");
        }
        enc.Cell("cpu");
        enc.Cell("size");
        if (m_decoding.pProbes != nullptr) {
            enc.Cell("probe");
        }
        if (const RecordPlan* pPlan = m_decoding.pRecord.get()) {
            for (const std::string& strName : pPlan->ColumnNames()) {
                enc.Cell(strName);
            }
            enc.Cell("truncated");
        } else if (m_decoding.pDemo != nullptr) {
            for (const char* pszName : DemoView::kColumns) {
                enc.Cell(pszName);
            }
        }
        enc.Cell("data");
        enc.EndRow();
    }

    void Time(uint64_t ullTimeNs)
    {
        // Without timestamps the sink does not ask for the time and is handed 0, which must not be
        // printed as a date.
        if (m_decoding.bTimestamps) {
            m_time.Append(ullTimeNs, m_line);
            m_line.Append(' ');
        }
    }

    void ToStderr() { std::fwrite(m_line.Data(), 1, m_line.Size(), stderr); }

    RecordDecoding m_decoding;
    OutBuffer m_cell{256};
    OutBuffer m_line{128};
    LocalTimeFormat m_time;
    bool m_bHeader = false;
};

}  // namespace

std::unique_ptr<RecordSink> MakeCsvSink(RecordDecoding decoding)
{
    return std::make_unique<CsvSink>(std::move(decoding));
}

}  // namespace movra_cli
