#include "output/sink_text.h"

#include "encoding/encoder.h"
#include "output/sink.h"
#include "encoding/timestamp.h"

namespace movra_cli {
namespace {

// The ASCII column: printable bytes as they are, the rest as '.'.
struct AsciiColumn {
    char a[256];
    constexpr AsciiColumn() : a()
    {
        // Filled at compile time through kAscii, so a dump costs one lookup per byte: 0x41 gives
        // 'A', while 0x0a, 0x7f and 0xc3 give '.'.
        for (int i = 0; i < 256; ++i) {
            a[i] = i >= 0x20 && i < 0x7f ? static_cast<char>(i) : '.';
        }
    }
};
constexpr AsciiColumn kAscii{};

class TextSink final : public RecordSink {
public:
    explicit TextSink(RecordDecoding decoding) : m_decoding(std::move(decoding)) {}

    void Record(const RecordView& rec, OutBuffer& out) override
    {
        Time(rec.ullTimeNs, out);
        const auto* p = static_cast<const uint8_t*>(rec.pData);
        if (m_decoding.pRecord != nullptr) {
            AppendTypedText(out, *m_decoding.pRecord, rec.nCpu, p, rec.uSize, rec.svProbe);
        } else if (m_decoding.pDemo == nullptr ||
                   !m_decoding.pDemo->AppendText(p, rec.uSize, out)) {
            AppendTextRecord(out, rec.nCpu, rec.pData, rec.uSize);
        }
    }

    void Lost(int nCpu, uint64_t ullCount, uint64_t ullTimeNs, OutBuffer& out) override
    {
        Time(ullTimeNs, out);
        AppendTextLost(out, nCpu, ullCount);
    }

    void Dropped(uint64_t ullCount, uint64_t ullTimeNs, OutBuffer& out) override
    {
        Time(ullTimeNs, out);
        out.Append("dropped ");
        TextEncoder enc(out);
        enc.BeginObject();
        enc.Key("count", true);
        enc.Unsigned(ullCount);
        enc.EndObject();
        out.Append('\n');
    }

    bool IsMachineReadable() const override { return false; }
    bool NeedsTime() const override { return m_decoding.bTimestamps; }

private:
    void Time(uint64_t ullTimeNs, OutBuffer& out)
    {
        if (m_decoding.bTimestamps) {
            m_time.Append(ullTimeNs, out);
            out.Append(' ');
        }
    }

    RecordDecoding m_decoding;
    LocalTimeFormat m_time;
};

}  // namespace

void AppendTextRecord(OutBuffer& out, int nCpu, const void* pData, uint32_t uSize)
{
    const auto* p = static_cast<const uint8_t*>(pData);
    out.Append("cpu=");
    out.AppendInt(nCpu);
    out.Append(" size=");
    out.AppendInt(uSize);
    out.Append(':');
    // An empty record skips the hex and its leading space, leaving "cpu=0 size=0:  ||".
    if (uSize != 0) {
        out.Append(' ');
        out.AppendHexBytes(p, uSize, true);
    }
    out.Append("  |");
    char* q = out.Extend(uSize);
    for (uint32_t i = 0; i < uSize; ++i) {
        q[i] = kAscii.a[p[i]];
    }
    out.Append("|\n");
}

void AppendTextLost(OutBuffer& out, int nCpu, uint64_t ullCount)
{
    out.Append("lost ");
    TextEncoder enc(out);
    enc.BeginObject();
    enc.Key("cpu", true);
    enc.Signed(nCpu);
    enc.Key("count", true);
    enc.Unsigned(ullCount);
    enc.EndObject();
    out.Append('\n');
}

void AppendTypedText(OutBuffer& out, const RecordPlan& plan, int nCpu, const uint8_t* pData,
                     uint32_t uSize, std::string_view svProbe)
{
    out.Append("cpu=");
    out.AppendInt(nCpu);
    out.Append(" size=");
    out.AppendInt(uSize);
    out.Append(": ");
    TextEncoder enc(out);
    // The probe name is an object of its own, closed before Walk starts, so the space between the
    // two is added by hand.
    if (!svProbe.empty()) {
        enc.BeginObject();
        enc.Key("probe", true);
        enc.String(svProbe);
        enc.EndObject();
        out.Append(' ');
    }
    plan.Walk(pData, uSize, enc);
    // The raw bytes follow the members, since a short record may have cut some of them: 12 bytes
    // of a 16-byte type add "(truncated: 12 of 16 bytes: " and those 12 bytes in hex.
    if (plan.IsTruncated(uSize)) {
        out.Append(" (truncated: ");
        out.AppendInt(uSize);
        out.Append(" of ");
        out.AppendInt(plan.TypeSize());
        out.Append(" bytes");
        if (uSize != 0) {
            out.Append(": ");
            out.AppendHexBytes(pData, uSize, true);
        }
        out.Append(')');
    }
    out.Append('\n');
}

std::unique_ptr<RecordSink> MakeTextSink(RecordDecoding decoding)
{
    return std::make_unique<TextSink>(std::move(decoding));
}

}  // namespace movra_cli
