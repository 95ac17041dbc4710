#include "output/sink_json.h"

#include "encoding/encoder.h"
#include "output/sink.h"

namespace movra_cli {
namespace {

// "{", then "\"ts\":N" on a timed line.
void Open(JsonEncoder& enc, const uint64_t* pullTimeNs)
{
    enc.BeginObject();
    // A null pointer, not a zero time, marks an untimed line.
    if (pullTimeNs != nullptr) {
        enc.Key("ts", true);
        enc.Unsigned(*pullTimeNs);
    }
}

void CpuAndSize(JsonEncoder& enc, int nCpu, uint32_t uSize)
{
    enc.Key("cpu", true);
    enc.Signed(nCpu);
    enc.Key("size", true);
    enc.Unsigned(uSize);
}

void Data(JsonEncoder& enc, const void* pData, uint32_t uSize)
{
    enc.Key("data", true);
    enc.Bytes(static_cast<const uint8_t*>(pData), uSize);
}

void Close(JsonEncoder& enc, OutBuffer& out)
{
    enc.EndObject();
    out.Append('\n');
}

void RecordLine(OutBuffer& out, const uint64_t* pullTimeNs, int nCpu, const void* pData,
                uint32_t uSize)
{
    JsonEncoder enc(out);
    Open(enc, pullTimeNs);
    CpuAndSize(enc, nCpu, uSize);
    Data(enc, pData, uSize);
    Close(enc, out);
}

// A timed report of 3 losses on CPU 1 reads {"ts":5,"cpu":1,"lost":3} when the time is 5.
void LostLine(OutBuffer& out, const uint64_t* pullTimeNs, int nCpu, uint64_t ullCount)
{
    JsonEncoder enc(out);
    Open(enc, pullTimeNs);
    enc.Key("cpu", true);
    enc.Signed(nCpu);
    enc.Key("lost", true);
    enc.Unsigned(ullCount);
    Close(enc, out);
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
        // Decided before the object is opened, so a record that does not fit the demo becomes a
        // whole raw line. Past this point pDemo is non-null whenever pPlan is null, which the else
        // branch below relies on.
        if (pPlan == nullptr && (pDemo == nullptr || !pDemo->Matches(p, rec.uSize))) {
            RecordLine(out, pullTime, rec.nCpu, rec.pData, rec.uSize);
            return;
        }
        JsonEncoder enc(out);
        Open(enc, pullTime);
        CpuAndSize(enc, rec.nCpu, rec.uSize);
        if (pPlan != nullptr) {
            // An unknown probe leaves the key out altogether, unlike a CSV row, which has to keep
            // its cell.
            if (!rec.svProbe.empty()) {
                enc.Key("probe", true);
                enc.String(rec.svProbe);
            }
            enc.Key("record", true);
            pPlan->Walk(p, rec.uSize, enc);
            // A short record keeps whatever the plan could decode and adds its raw bytes beside
            // it, so nothing received is lost from the line.
            if (pPlan->IsTruncated(rec.uSize)) {
                enc.Key("truncated", true);
                enc.Bool(true);
                Data(enc, p, rec.uSize);
            }
        } else {
            // No key is written first, so the demo's fields land directly in the outer object and
            // Walk has to supply their keys.
            pDemo->Walk(p, rec.uSize, enc);
        }
        Close(enc, out);
    }

    void Lost(int nCpu, uint64_t ullCount, uint64_t ullTimeNs, OutBuffer& out) override
    {
        LostLine(out, m_decoding.bTimestamps ? &ullTimeNs : nullptr, nCpu, ullCount);
    }

    void Dropped(uint64_t ullCount, uint64_t ullTimeNs, OutBuffer& out) override
    {
        JsonEncoder enc(out);
        Open(enc, m_decoding.bTimestamps ? &ullTimeNs : nullptr);
        enc.Key("dropped", true);
        enc.Unsigned(ullCount);
        Close(enc, out);
    }

    bool IsMachineReadable() const override { return true; }
    // The same flag decides whether "ts" is written, so a time is printed only when one was asked
    // for.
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
