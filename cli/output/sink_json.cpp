#include "output/sink_json.h"

#include "output/sink.h"

namespace movra_cli {
namespace {

// "{", then "\"ts\":N," on a timed line.
void Open(OutBuffer& out, const uint64_t* pullTimeNs)
{
    out.Append('{');
    if (pullTimeNs != nullptr) {
        out.Append("\"ts\":");
        out.AppendInt(*pullTimeNs);
        out.Append(',');
    }
}

// "\"cpu\":N,\"size\":N".
void CpuAndSize(OutBuffer& out, int nCpu, uint32_t uSize)
{
    out.Append("\"cpu\":");
    out.AppendInt(nCpu);
    out.Append(",\"size\":");
    out.AppendInt(uSize);
}

void Data(OutBuffer& out, const void* pData, uint32_t uSize)
{
    out.Append(",\"data\":\"");
    out.AppendHexBytes(static_cast<const uint8_t*>(pData), uSize, false);
    out.Append('"');
}

void RecordLine(OutBuffer& out, const uint64_t* pullTimeNs, int nCpu, const void* pData, uint32_t uSize)
{
    Open(out, pullTimeNs);
    CpuAndSize(out, nCpu, uSize);
    Data(out, pData, uSize);
    out.Append("}\n");
}

void LostLine(OutBuffer& out, const uint64_t* pullTimeNs, int nCpu, uint64_t ullCount)
{
    Open(out, pullTimeNs);
    out.Append("\"cpu\":");
    out.AppendInt(nCpu);
    out.Append(",\"lost\":");
    out.AppendInt(ullCount);
    out.Append("}\n");
}

class JsonSink final : public RecordSink {
public:
    explicit JsonSink(RecordDecoding decoding) : m_decoding(std::move(decoding)) {}

    void Record(const RecordView& rec, OutBuffer& out) override
    {
        const uint64_t* pullTime = m_decoding.bTimestamps ? &rec.ullTimeNs : nullptr;
        const auto* p = static_cast<const uint8_t*>(rec.pData);
        const RecordPlan* pPlan = m_decoding.pRecord.get();
        const DemoView* pDemo = m_decoding.pDemo.get();
        if (pPlan != nullptr) {
            Open(out, pullTime);
            CpuAndSize(out, rec.nCpu, rec.uSize);
            out.Append(",\"record\":");
            pPlan->AppendJson(p, rec.uSize, out);
            if (pPlan->IsTruncated(rec.uSize)) {
                out.Append(",\"truncated\":true");
                Data(out, p, rec.uSize);
            }
            out.Append("}\n");
        } else if (pDemo != nullptr && pDemo->Matches(p, rec.uSize)) {
            Open(out, pullTime);
            CpuAndSize(out, rec.nCpu, rec.uSize);
            out.Append(',');
            pDemo->AppendJsonFields(p, rec.uSize, out);
            out.Append("}\n");
        } else {
            RecordLine(out, pullTime, rec.nCpu, rec.pData, rec.uSize);
        }
    }

    void Lost(int nCpu, uint64_t ullCount, uint64_t ullTimeNs, OutBuffer& out) override
    {
        LostLine(out, m_decoding.bTimestamps ? &ullTimeNs : nullptr, nCpu, ullCount);
    }

    void Dropped(uint64_t ullCount, uint64_t ullTimeNs, OutBuffer& out) override
    {
        Open(out, m_decoding.bTimestamps ? &ullTimeNs : nullptr);
        out.Append("\"dropped\":");
        out.AppendInt(ullCount);
        out.Append("}\n");
    }

    bool IsMachineReadable() const override { return true; }
    bool NeedsTime() const override { return m_decoding.bTimestamps; }

private:
    RecordDecoding m_decoding;
};

}  // namespace

void AppendJsonRecord(OutBuffer& out, int nCpu, const void* pData, uint32_t uSize)
{
    RecordLine(out, nullptr, nCpu, pData, uSize);
}

void AppendJsonLost(OutBuffer& out, int nCpu, uint64_t ullCount)
{
    LostLine(out, nullptr, nCpu, ullCount);
}

std::unique_ptr<RecordSink> MakeJsonSink(RecordDecoding decoding)
{
    return std::make_unique<JsonSink>(std::move(decoding));
}

}  // namespace movra_cli
